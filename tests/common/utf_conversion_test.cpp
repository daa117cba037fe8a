/*
 * Tests the UTF-16 and UTF-8 conversions. The quiet forms return everything before the first
 * invalid unit or sequence, noncharacters U+FFFE and U+FFFF included, and the throwing form raises
 * where the quiet one would cut.
 */
#include "common/string_util.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	TEST(WideToUtf8, ConvertsAndCutsAtTheFirstBadUnit)
	{
		struct
		{
			const char* name;
			std::u16string wide;
			std::string expected;
		} cases[] = {
			{"ascii", u"abc", "abc"},
			{"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
			{"surrogate pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
			{"lone high surrogate in the middle", std::u16string(u"ab") + char16_t(0xD800) + u"cd", "ab"},
			{"lone low surrogate", std::u16string(u"x") + char16_t(0xDC00) + u"y", "x"},
			{"high surrogate at the end", std::u16string(u"xy") + char16_t(0xDBFF), "xy"},
			{"noncharacter U+FFFE", u"ok\uFFFEno", "ok"},
			{"noncharacter U+FFFF", u"ok\uFFFFno", "ok"},
			{"lone surrogate after other non-ASCII", std::u16string(u"a\u00E9") + char16_t(0xDC00) + u"z", "a\xC3\xA9"},
			{"noncharacter after other non-ASCII", u"\u20AC\uFFFFz", "\xE2\x82\xAC"},
			{"pair halves parted by ASCII", std::u16string(u"a") + char16_t(0xD83D) + u"b" + char16_t(0xDE00), "a"},
			{"nul kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
			{"empty", u"", ""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(WideToUtf8(c.wide), c.expected) << c.name;
	}

	TEST(Utf8ToWide, ConvertsAndCutsAtTheFirstBadSequence)
	{
		struct
		{
			const char* name;
			std::string utf8;
			std::u16string expected;
		} cases[] = {
			{"ascii", "abc", u"abc"},
			{"four-byte group as surrogate pair", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
			{"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
			{"above U+10FFFF", "a\xF4\x90\x80\x80" "b", u"a"},
			{"encoded surrogate", "a\xED\xA0\x80" "b", u"a"},
			{"overlong", "a\xC0\xAF" "b", u"a"},
			{"truncated sequence", "ab\xE2\x82", u"ab"},
			{"stray continuation byte", "ab\x80" "c", u"ab"},
			{"noncharacter U+FFFF", "a\xEF\xBF\xBF" "b", u"a"},
			{"noncharacter before a later error", "a\xEF\xBF\xBE" "b\xFF", u"a"},
			{"byte-order mark kept", "\xEF\xBB\xBFx", u"\uFEFFx"},
			{"empty", "", u""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(Utf8ToWide(c.utf8), c.expected) << c.name;
	}

	TEST(Utf8ToWide, RoundTripsEveryPlane)
	{
		// Covers the edges on both sides of the surrogate range, plus the first and last
		// supplementary code points.
		std::u16string wide = u"A\u00FF\u0800\uD7FF\uE000\uFFFD\U00010000\U0010FFFF";
		EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
	}

	TEST(Utf8ToWideOrThrow, ThrowsWhereTheQuietFormCuts)
	{
		EXPECT_EQ(Utf8ToWideOrThrow("\xC3\xA9"), u"\u00E9");
		EXPECT_THROW(Utf8ToWideOrThrow("ok\xFF"), std::exception);
		// The noncharacter U+FFFE also throws, matching where the quiet form cuts.
		EXPECT_THROW(Utf8ToWideOrThrow("ok\xEF\xBF\xBE"), std::exception);
	}
}
