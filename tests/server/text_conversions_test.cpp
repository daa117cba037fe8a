/*
 * Tests the server's conversion slots between std::u16string and UTF-8, UTF-16 bytes and UTF-32
 * bytes, each way. Bytes are little-endian, and bad input mostly cuts the result at the first bad
 * unit rather than reporting an error.
 */
#include "server/quenlix.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	class ConversionSlots : public ::testing::Test
	{
	protected:
		Quenlix server;
	};

	// A lone high surrogate between ab and cd, for the cut-off cases.
	const std::u16string kLoneSurrogate = std::u16string(u"ab") + char16_t(0xD800) + u"cd";

	// Each way keeps only what precedes the first bad unit: the lone surrogate leaves ab, and the
	// cut-short sequence after ok leaves ok.
	TEST_F(ConversionSlots, Utf8BothWaysSwallowErrors)
	{
		EXPECT_EQ(server.WideToUtf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
		EXPECT_EQ(server.WideToUtf8(kLoneSurrogate), "ab");
		EXPECT_EQ(server.Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
		EXPECT_EQ(server.Utf8ToWide("ok\xC3"), u"ok");
	}

	// Units are copied with no check, so even a lone low surrogate goes through both ways
	// unchanged.
	TEST_F(ConversionSlots, Utf16BytesAreTwoPerUnitLowByteFirst)
	{
		struct
		{
			std::u16string wide;
			std::string bytes;
		} cases[] = {
			{u"", ""},
			{u"A", std::string("A\0", 2)},
			{u"\u20AC", "\xAC\x20"},
			{std::u16string(1, char16_t(0xDC00)), std::string("\x00\xDC", 2)},  // no checking
		};
		for (const auto& c : cases)
		{
			EXPECT_EQ(server.WideToUtf16Bytes(c.wide), c.bytes);
			EXPECT_EQ(server.Utf16BytesToWide(c.bytes), c.wide);
		}
		EXPECT_EQ(server.Utf16BytesToWide(std::string("A\0B", 3)), u"A");  // a last odd byte is ignored
	}

	// A surrogate pair becomes one code point: U+1F600 is written 00 F6 01 00.
	TEST_F(ConversionSlots, Utf32BytesAreFourPerCodePoint)
	{
		struct
		{
			std::u16string wide;
			std::string bytes;
		} cases[] = {
			{u"", ""},
			{u"a", std::string("a\0\0\0", 4)},
			{u"\U0001F600", std::string("\x00\xF6\x01\x00", 4)},
			{u"\u00E9z", std::string("\xE9\0\0\0z\0\0\0", 8)},
		};
		for (const auto& c : cases)
		{
			EXPECT_EQ(server.WideToUtf32Bytes(c.wide), c.bytes);
			EXPECT_EQ(server.Utf32BytesToWide(c.bytes), c.wide);
		}
	}

	TEST_F(ConversionSlots, Utf32BytesCutAtABadUnitAndRejectBadCodePoints)
	{
		EXPECT_EQ(server.WideToUtf32Bytes(kLoneSurrogate), std::string("a\0\0\0b\0\0\0", 8));
		// A last incomplete group is ignored: 6 bytes give the first character.
		EXPECT_EQ(server.Utf32BytesToWide(std::string("x\0\0\0y\0", 6)), u"x");
		EXPECT_EQ(server.Utf32BytesToWide(std::string("x\0\0", 3)), u"");
		struct
		{
			const char* name;
			std::string bytes;
		} rejected[] = {
			{"surrogate value", std::string("a\0\0\0\x00\xD8\0\0", 8)},
			{"above U+10FFFF", std::string("a\0\0\0\x00\x00\x11\x00", 8)},
			{"U+FFFF", std::string("a\0\0\0\xFF\xFF\0\0", 8)},
		};
		// A bad code point empties the whole result, even the a before it, unlike a short last
		// group, which only drops that group.
		for (const auto& c : rejected)
			EXPECT_EQ(server.Utf32BytesToWide(c.bytes), u"") << c.name;
	}
}
