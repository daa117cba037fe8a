/*
 * Tests the byte- and wide-string helpers: searches, line and field splitting, number and hex
 * formatting, byte widening, URL decoding, path splitting and file reading. File tests write into
 * a TempFolder that belongs to the fixture. Most tests iterate a case table and print the input on
 * failure.
 */
#include "common/string_util_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace
{
	// Lets one table drive the four search helpers. Each takes the needle first and the text
	// second.
	struct SearchCase
	{
		const char* name;
		std::string (*fn)(const std::string&, const std::string&);
		std::string needle;
		std::string text;
		std::string expected;
	};

	TEST(StringSearch, CutsAroundTheFirstOccurrenceAndYieldsEmptyWhenAbsent)
	{
		// An empty needle gives TextAfter the whole text. A match at the end gives "". RemoveFirst
		// returns the text unchanged when the needle is absent.
		const SearchCase cases[] = {
			{"TextFrom", TextFrom, "b", "abcabc", "bcabc"},
			{"TextFrom absent", TextFrom, "x", "abc", ""},
			{"TextAfter", TextAfter, "ab", "xabyab", "yab"},
			{"TextAfter absent", TextAfter, "q", "abc", ""},
			{"TextAfter empty needle", TextAfter, "", "abc", "abc"},
			{"TextAfter at end", TextAfter, "c", "abc", ""},
			{"TextBefore", TextBefore, "=", "key=value=x", "key"},
			{"TextBefore absent", TextBefore, ";", "abc", ""},
			{"RemoveFirst", RemoveFirst, "ab", "xabyab", "xyab"},
			{"RemoveFirst absent keeps text", RemoveFirst, "q", "abc", "abc"},
		};
		for (const SearchCase& c : cases)
			EXPECT_EQ(c.fn(c.needle, c.text), c.expected) << c.name;
	}

	TEST(StringSearch, TextBetween)
	{
		// A missing start or end gives "". The end is searched for only after the start, so "aXa"
		// with start and end "a" gives "X". An end of "\n" after "\r" leaves the CR out of the
		// result.
		struct
		{
			std::string start, end, text, expected;
		} cases[] = {
			{"<", ">", "a<b>c<d>", "b"},
			{"<", ">", "a<b", ""},
			{"[", "]", "no start]", ""},
			{"Host: ", "\n", "Host: example\r\nNext: 1\n", "example"},
			{"Host: ", "\n", "Host: example\nNext: 1\r\n", "example"},
			{"Host: ", "\r\n", "Host: example\nNext\r\n", "example\nNext"},
			{"a", "a", "aXa", "X"},
			{"k=", "\n", "k=", ""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(TextBetween(c.start, c.end, c.text), c.expected) << c.text;
	}

	// CRs are removed anywhere in the line, not only before LF. Empty lines still count as lines,
	// and a negative or too-large index gives "".
	TEST(StringSearch, NthLineDropsCarriageReturnsAndIsEmptyOutOfRange)
	{
		struct
		{
			int n;
			std::string text, expected;
		} cases[] = {
			{0, "first\r\nsecond\nthird", "first"},
			{1, "first\r\nsecond\nthird", "second"},
			{2, "first\r\nsecond\nthird", "third"},
			{3, "first\r\nsecond\nthird", ""},
			{-1, "first\nsecond", ""},
			{0, "only\rline", "onlyline"},
			{1, "only line", ""},
			{1, "a\n\nc", ""},
			{2, "a\n\nc", "c"},
			{1, "a\n", ""},
			{0, "", ""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(NthLine(c.n, c.text), c.expected) << c.n << " of " << c.text;
	}

	TEST(StringSearch, MatchesAtWide)
	{
		EXPECT_TRUE(MatchesAtWide(u"hello", 1, u"ell"));
		EXPECT_FALSE(MatchesAtWide(u"hello", 0, u"ell"));
		EXPECT_TRUE(MatchesAtWide(u"hello", 3, u"lo"));
		// Position 4 plus a length of 2 would pass the end of "hello", so this is false rather
		// than a partial match.
		EXPECT_FALSE(MatchesAtWide(u"hello", 4, u"lo"));  // runs past the end
		EXPECT_FALSE(MatchesAtWide(u"hello", 99, u"x"));
		EXPECT_TRUE(MatchesAtWide(u"hello", 2, u""));
		EXPECT_TRUE(MatchesAtWide(u"", 0, u""));
	}

	// An empty field becomes a single space, and a trailing empty field is dropped. A quote inside
	// a field, or at a field's start after a separator, shields separators until it closes; a
	// quote at position 0 does not.
	TEST(SplitWide, FieldsBlanksAndQuotes)
	{
		struct
		{
			std::u16string text;
			std::vector<std::u16string> expected;
		} cases[] = {
			{u"", {}},
			{u"a.b.c", {u"a", u"b", u"c"}},
			{u"a..b", {u"a", u" ", u"b"}},
			{u".a", {u" ", u"a"}},
			{u"a.", {u"a"}},
			{u"a.\"b.c\".d", {u"a", u"\"b.c\"", u" ", u"d"}},
			{u"a.x\"b.c\"", {u"a", u"x\"b.c\""}},
			{u"\"a.b\"", {u"\"a", u"b\""}},  // a quote at the very start is ordinary
			{u"a.\"b.c", {u"a", u"\"b.c"}},  // unclosed: the rest is one field
			{u"a.\"b.c.d.e", {u"a", u"\"b.c.d.e"}},
			{u"nosep", {u"nosep"}},
		};
		for (const auto& c : cases)
		{
			std::vector<std::u16string> out;
			SplitWide(c.text, out, u".");
			EXPECT_EQ(out, c.expected) << NarrowBytes(c.text);
		}
	}

	// Each unit of the separator string splits on its own, and the fields are appended after the
	// vector's existing entries.
	TEST(SplitWide, AnyOfSeveralSeparatorsAndAppendsToWhatIsThere)
	{
		std::vector<std::u16string> out = {u"kept"};
		SplitWide(u"a,b;c", out, u",;");
		EXPECT_EQ(out, (std::vector<std::u16string>{u"kept", u"a", u"b", u"c"}));
	}

	// Only A to Z change. "@", "[" and the byte 0xC4 stay as they are.
	TEST(Numbers, ToLowerAsciiOnlyTouchesAToZ)
	{
		EXPECT_EQ(ToLowerAscii("AbC-Z@[\xC4"), "abc-z@[\xC4");
	}

	TEST(Numbers, IntAndSizeToString)
	{
		EXPECT_EQ(IntToString(0), "0");
		EXPECT_EQ(IntToString(-42), "-42");
		EXPECT_EQ(IntToString(2147483647), "2147483647");
		EXPECT_EQ(SizeToString(18446744073709551615ull), "18446744073709551615");
	}

	// Characters that are not hex digits are skipped, so "0x1A" reads as 0,1,A = 26. The result
	// wraps at int width: "ffffffff" gives -1 and "100000000" gives 0.
	TEST(Numbers, HexToIntSkipsNonDigitsAndWraps)
	{
		struct
		{
			std::string text;
			int expected;
		} cases[] = {
			{"ff", 255},
			{"FF", 255},
			{"0x1A", 26},  // only the "0" of "0x" counts
			{"g1h2", 0x12},
			{"", 0},
			{"zz", 0},
			{"7fffffff", 2147483647},
			{"ffffffff", -1},
			{"100000000", 0},  // wraps at the width of int
		};
		for (const auto& c : cases)
			EXPECT_EQ(HexToInt(c.text), c.expected) << c.text;
	}

	TEST(Bytes, HexDigits)
	{
		EXPECT_EQ(ByteToHex(0x00), "00");
		EXPECT_EQ(ByteToHex(0xAB), "ab");
		EXPECT_EQ(ByteToHex(0x0F), "0f");
		const char data[] = {'\x01', '\xff', '\0', 'A'};
		EXPECT_EQ(BytesToHex(data, 4), "01ff0041");
		EXPECT_EQ(BytesToHex(data, 0), "");
	}

	// Widening sign-extends each byte, so 0xE9 becomes 0xFFE9. Narrowing keeps the low 8 bits,
	// which gives all 256 bytes back and turns U+0141 into 0x41.
	TEST(Bytes, WidenSignExtendsAndNarrowGivesTheBytesBack)
	{
		EXPECT_EQ(WidenBytes("a\xE9"), std::u16string(u"a\uFFE9"));
		EXPECT_EQ(WidenBytes(std::string("\x7F\x80\xFF", 3)), std::u16string(u"\u007F\uFF80\uFFFF"));
		std::string all;
		for (int b = 0; b < 256; ++b)
			all += static_cast<char>(b);
		std::u16string wide = WidenBytes(all);
		ASSERT_EQ(wide.size(), 256u);
		EXPECT_EQ(wide[0], u'\0');
		EXPECT_EQ(NarrowBytes(wide), all);
		EXPECT_EQ(NarrowBytes(u"\u0141x"), std::string("\x41x"));  // low 8 bits only
	}

	// Only single quotes are doubled; double quotes pass through.
	TEST(Bytes, EscapeSqlQuotesDoublesOnlySingleQuotes)
	{
		EXPECT_EQ(EscapeSqlQuotes(u"it's 'x' \"y\""), u"it''s ''x'' \"y\"");
		EXPECT_EQ(EscapeSqlQuotes(u""), u"");
	}

	// "+" becomes a space. An escape of value 0, including one with no hex digits, is dropped. A
	// "%" with fewer than two bytes after it stays literal. Invalid UTF-8 cuts the result at the
	// error.
	TEST(UrlDecode, EscapesPlusAndBadUtf8)
	{
		struct
		{
			std::string text;
			std::u16string expected;
		} cases[] = {
			{"a+b", u"a b"},
			{"%41%42", u"AB"},
			{"a%00b", u"ab"},  // an escape of value 0 is dropped
			{"50%", u"50%"},    // fewer than two bytes behind "%"
			{"x%4", u"x%4"},
			{"%zz!", u"!"},     // no hex digit: value 0, dropped
			{"%C3%A9t%C3%A9", u"\u00E9t\u00E9"},
			{"ok%FFrest", u"ok"},  // decoded prefix before invalid UTF-8
			{"%F0%9F%98%80", u"\U0001F600"},
		};
		for (const auto& c : cases)
			EXPECT_EQ(UrlDecode(c.text), c.expected) << c.text;
	}

	// Pairs are separated by "&" or "$", and the first value for a name wins. A name runs to the
	// next "=", across "&". Values are URL-decoded and have single quotes doubled; names are only
	// widened.
	TEST(ParseUrlEncoded, PairsSeparatorsAndFirstWins)
	{
		struct
		{
			std::string text;
			WStrMap expected;
		} cases[] = {
			{"a=1&b=2", {{u"a", u"1"}, {u"b", u"2"}}},
			{"a=1$b=2", {{u"a", u"1"}, {u"b", u"2"}}},
			{"a=1&a=2", {{u"a", u"1"}}},
			{"q=it's", {{u"q", u"it''s"}}},
			{"a=1&flag", {{u"a", u"1"}, {u"flag", u""}}},
			{"x&y=1", {{u"x&y", u"1"}}},  // a name is never ended by "&"
			{"a=b=c", {{u"a", u"b=c"}}},
			{"n+m%41=v+w%41", {{u"n+m%41", u"v wA"}}},  // names are not decoded
			{"a=1&", {{u"a", u"1"}}},
			{"", {}},
			{"\xE9=1", {{u"\uFFE9", u"1"}}},  // name bytes widened as WidenBytes does
		};
		for (const auto& c : cases)
		{
			WStrMap params;
			ParseUrlEncoded(c.text, params);
			EXPECT_EQ(params, c.expected) << c.text;
		}
	}

	// First-wins also applies to entries already in the map, so "a" keeps "old".
	TEST(ParseUrlEncoded, KeepsWhatTheMapAlreadyHolds)
	{
		WStrMap params = {{u"a", u"old"}};
		ParseUrlEncoded("a=new&b=2", params);
		EXPECT_EQ(params[u"a"], u"old");
		EXPECT_EQ(params[u"b"], u"2");
	}

	// Both "/" and "\\" separate, and trailing separators are ignored. A path with no remaining
	// separator has an empty directory, so "/top" gives "".
	TEST(Paths, FileNameAndDirectoryOnSeparators)
	{
		struct
		{
			std::string path, fileName, directory;
		} cases[] = {
			{"/var/lib/app/file.txt", "file.txt", "/var/lib/app"},
			{"C:\\data\\docs\\", "docs", "C:\\data"},
			{"C:/data/docs/", "docs", "C:/data"},
			{"mixed/dir\\name", "name", "mixed/dir"},
			{"file.txt", "file.txt", ""},
			{"dir/a", "a", "dir"},
			{"a/", "a", ""},
			{"/", "", ""},
			{"", "", ""},
			{"/top", "top", ""},
		};
		for (const auto& c : cases)
		{
			EXPECT_EQ(FileNameOfPath(c.path, "/\\"), c.fileName) << c.path;
			EXPECT_EQ(DirectoryOfPath(c.path, "/\\"), c.directory) << c.path;
			EXPECT_EQ(DirectoryOfPathWide(WidenBytes(c.path), u"/\\"), WidenBytes(c.directory)) << c.path;
		}
	}

	// The NUL byte is removed from the file name rather than ending it.
	TEST(Paths, FileNameSkipsNulBytes)
	{
		EXPECT_EQ(FileNameOfPath(std::string("dir/na\0me", 9), "/"), "name");
	}

	class FileHelpers : public ::testing::Test
	{
	protected:
		std::string Write(const std::string& name, const std::string& bytes) { return folder_.Write(name, bytes); }

		TempFolder folder_;
		// Initialized from folder_, so it must stay declared after folder_ because members
		// initialize in declaration order.
		const std::string dir_ = folder_.path();
	};

	TEST_F(FileHelpers, ReadWholeFileKeepsNulBytes)
	{
		std::string bytes("ab\0cd\xff", 6);
		EXPECT_EQ(ReadWholeFile(Write("f.bin", bytes)), bytes);
		EXPECT_EQ(ReadWholeFile(Write("empty", "")), "");
		EXPECT_EQ(ReadWholeFile(dir_ + "/missing"), "");
		// A directory reads as "", the same as a missing file.
		EXPECT_EQ(ReadWholeFile(dir_), "");
	}

	TEST_F(FileHelpers, FileExistsOnlyForReadableFiles)
	{
		EXPECT_TRUE(FileExists(Write("f", "x")));
		EXPECT_TRUE(FileExists(Write("empty", "")));
		EXPECT_FALSE(FileExists(dir_ + "/missing"));
		EXPECT_FALSE(FileExists(dir_));
	}

	// A BOM followed by text selects UTF-8 decoding and keeps the BOM as U+FEFF. A file of only
	// the BOM, or plain bytes, is widened byte by byte with sign extension, and a NUL ends plain
	// text.
	TEST_F(FileHelpers, ReadTextFileWideWithAndWithoutByteOrderMark)
	{
		struct
		{
			const char* name;
			std::string bytes;
			std::u16string expected;
		} cases[] = {
			{"bom", "\xEF\xBB\xBF" "caf\xC3\xA9", u"\uFEFFcaf\u00E9"},
			{"bom only", "\xEF\xBB\xBF", u"\uFFEF\uFFBB\uFFBF"},
			{"plain", "caf\xC3\xA9", u"caf\uFFC3\uFFA9"},
			{"nul ends plain text", std::string("ab\0cd", 5), u"ab"},
			{"empty", "", u""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(ReadTextFileWide(Write("t", c.bytes)), c.expected) << c.name;
		EXPECT_EQ(ReadTextFileWide(dir_ + "/missing"), u"");
	}

	// With a BOM, a bad UTF-8 byte throws instead of cutting the text, unlike the plain path.
	TEST_F(FileHelpers, ReadTextFileWideLetsAConversionErrorThrough)
	{
		std::string path = Write("bad", "\xEF\xBB\xBF" "ok\xFF");
		EXPECT_THROW(ReadTextFileWide(path), std::exception);
	}
}
