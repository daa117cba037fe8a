// Texts across the toolkit boundary keep every character, also beyond U+FFFF.
#include "gui/wx_text.h"

#include <gtest/gtest.h>

TEST(WxText, RoundTripKeepsEveryCharacter)
{
	for (const std::u16string& text : {std::u16string(u""), std::u16string(u"plain"), std::u16string(u"J\u00fcrgen \u20ac"),
			 std::u16string(u"\U0001F600 emoji"), std::u16string(u"a\0b", 3)})
		EXPECT_EQ(FromWxString(ToWxString(text)), text);
	EXPECT_EQ(ToWxString(u"\U0001F600").length(), 1u);  // one code point in the toolkit
	EXPECT_EQ(FromWxString(wxString(L"caf\u00e9")), u"caf\u00e9");
}

// Arguments are read as UTF-8, and bytes that are none come back unchanged.
TEST(WxText, ArgumentsKeepTheirBytes)
{
	for (const std::string& bytes : {std::string("srv-7f3a\xC3\x9F"), std::string("plain"), std::string("\xFF\xC3("),
			 std::string("\xE2\x82\xAC \xF0\x9F\x98\x80")})
		EXPECT_EQ(ArgumentBytes(ArgumentText(bytes.c_str())), bytes);
	EXPECT_EQ(ArgumentText("\xC3\x9F"), wxString(L"\u00df"));
}
