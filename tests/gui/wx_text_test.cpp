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
