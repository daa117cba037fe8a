// The tray program's own helper members and its variants of the shared ones.
#include "gui/core/tray_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "tests/support/temp_folder.h"

namespace
{
	// Reads every byte in binary mode, NULs included, so the test sees exactly what WriteWholeFile
	// stored, unlike tray::ReadWholeFile.
	std::string Slurp(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	std::vector<std::string> SplitOf(const std::string& text, const std::string& separators)
	{
		std::vector<std::string> out;
		Split(text, out, separators);
		return out;
	}

	std::vector<std::string> SplitPlainOf(const std::string& text, const std::string& separators)
	{
		std::vector<std::string> out;
		SplitPlain(text, out, separators);
		return out;
	}
}

TEST(TrayWholeFile, ReadEndsAtFirstNulWhileWriteKeepsEveryByte)
{
	TempFolder dir;
	const std::string path = dir.File("f.bin");
	// Five bytes with a NUL in the middle; the length argument is needed because the constructor
	// from a plain char pointer would stop at the NUL.
	const std::string bytes("ab\0cd", 5);
	WriteWholeFile(bytes, path);
	EXPECT_EQ(Slurp(path), bytes);
	// ReadWholeFile stops at the first NUL, so only "ab" comes back.
	EXPECT_EQ(tray::ReadWholeFile(path), "ab");

	WriteWholeFile(std::string("\0x", 2), path);  // cut to length 0 first
	// Only two bytes remain after the shorter second write, so no tail of "ab\0cd" survives; the
	// read is empty because the first byte is a NUL.
	EXPECT_EQ(Slurp(path), std::string("\0x", 2));
	EXPECT_EQ(tray::ReadWholeFile(path), "");
}

TEST(TrayWholeFile, MissingFileReadsEmptyAndUnwritableNameWritesNothing)
{
	TempFolder dir;
	EXPECT_EQ(tray::ReadWholeFile(dir.File("missing")), "");
	WriteWholeFile("x", dir.File("no/such/dir/f"));  // nothing reported, nothing thrown
	// The failed write created no file, so reading the same name gives an empty string.
	EXPECT_EQ(tray::ReadWholeFile(dir.File("no/such/dir/f")), "");
}

TEST(TrayPaths, FixedSeparatorsBothWays)
{
	static const struct
	{
		std::u16string path, fileName, directory;
	} cases[] = {
		{u"C:\\data\\docs\\", u"docs", u"C:\\data"},
		{u"C:/data/docs/", u"docs", u"C:/data"},
		{u"C:\\Program Files\\app\\app.exe", u"app.exe", u"C:\\Program Files\\app"},
		{u"/usr/lib/wendro/WendroClientGUI", u"WendroClientGUI", u"/usr/lib/wendro"},
		{u"mixed/dir\\file", u"file", u"mixed/dir"},
		{u"app.exe", u"app.exe", u""},
		{u"/", u"", u""},
		{u"", u"", u""},
		// A one-letter last component stays apart from its parent.
		{u"/home/a", u"a", u"/home"},
		{u"dir\\a", u"a", u"dir"},
		{u"C:\\a\\", u"a", u"C:"},
		{u"a/b/", u"b", u"a"},
		{u"x//", u"x", u"x"},
		{u"ab/", u"ab", u""},
	};
	// Both '/' and '\\' separate components, and trailing separators are dropped before the last
	// component is taken, so "C:\\data\\docs\\" gives "docs" in "C:\\data"; a bare name has an
	// empty directory.
	for (const auto& c : cases)
	{
		EXPECT_EQ(FileNameOfPathWide(c.path), c.fileName);
		EXPECT_EQ(DirectoryOfPathWide(c.path), c.directory);
		// The narrow DirectoryOfPath must agree with the wide one on the same paths after
		// conversion with NarrowBytes.
		EXPECT_EQ(DirectoryOfPath(NarrowBytes(c.path)), NarrowBytes(c.directory));
	}
	// The five-character string holds an embedded NUL, which the file name leaves out, giving
	// "bc".
	EXPECT_EQ(FileNameOfPathWide(std::u16string(u"a/b\0c", 5)), u"bc");  // NUL skipped
}

TEST(TrayPercentDecode, NoPlusRuleAndZeroEscapesKept)
{
	static const struct
	{
		const char* text;
		std::u16string decoded;
	} cases[] = {
		{"a+b%41%00%4", u"a+bA%00%4"},
		{"%2541", u"%41"},  // a decoded byte is never decoded again
		{"%", u"%"},
		{"%4", u"%4"},
		{"%zz", u"%zz"},  // no hex digit: value 0, kept
		{"x%C3%A9y", u"x\u00e9y"},
		{"ok%FFbad", u"ok"},  // invalid UTF-8 cuts the value
		{"", u""},
	};
	// In the first case '+' stays a plus, %41 becomes 'A', and both %00 and the incomplete %4 are
	// kept as literal text; %C3%A9 is a two-byte UTF-8 sequence that becomes one UTF-16 character.
	for (const auto& c : cases)
		EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

TEST(TrayParseUrlEncoded, ValuesPercentDecodedFirstNameWinsQuotesDoubled)
{
	WStrMap params;
	// Pairs split at '&' and here also at '$'; the second capa is ignored because the first name
	// wins, the quote in it's is doubled, and tail, having no '=', gets an empty value, leaving
	// four entries.
	tray::ParseUrlEncoded("capa=12&server_url=x%2By&capa=99$q=it's&tail", params);
	EXPECT_EQ(params[u"capa"], u"12");
	EXPECT_EQ(params[u"server_url"], u"x+y");
	EXPECT_EQ(params[u"q"], u"it''s");
	EXPECT_EQ(params.count(u"tail"), 1u);
	EXPECT_EQ(params[u"tail"], u"");
	EXPECT_EQ(params.size(), 4u);

	WStrMap plus;
	// '+' is not turned into a space in values.
	tray::ParseUrlEncoded("a=1+2", plus);
	EXPECT_EQ(plus[u"a"], u"1+2");
}

TEST(TrayNumbers, DefaultStreamTexts)
{
	EXPECT_EQ(BoolToString(true), "true");
	EXPECT_EQ(BoolToString(false), "false");
	EXPECT_EQ(Int64ToString(-1), "-1");
	EXPECT_EQ(Int64ToString(INT64_MIN), "-9223372036854775808");
	EXPECT_EQ(UnsignedToString(7800), "7800");
	EXPECT_EQ(UnsignedToString(4294967295u), "4294967295");
	EXPECT_EQ(LongToString(-2147483647 - 1), "-2147483648");
	EXPECT_EQ(IntToWideString(-42), u"-42");

	static const struct
	{
		float value;
		const char* text;
	} floats[] = {
		{3600.0f, "3600"},
		{0.5f, "0.5"},
		{43200.0f, "43200"},
		{999999.0f, "999999"},
		{1080000.0f, "1.08e+06"},  // 300 hours in seconds: exponent form
		{0.0001f, "0.0001"},
		{0.00001f, "1e-05"},
		{1.0f / 3.0f, "0.333333"},
		{-2.5f, "-2.5"},
	};
	// Floats use six significant digits as default stream output does, switching to exponent form
	// when the decimal exponent is at least 6 or below -4: 1080000 is 1.08 times ten to the 6th
	// and prints "1.08e+06", while 999999 stays fixed and 0.0001 is the last fixed one before
	// 0.00001 gives "1e-05".
	for (const auto& f : floats)
	{
		EXPECT_EQ(FloatToString(f.value), f.text);
		// The wide text must be the same characters widened one by one.
		EXPECT_EQ(FloatToWideString(f.value), std::u16string(f.text, f.text + std::char_traits<char>::length(f.text)));
	}
}

TEST(TraySplit, QuoteRuleAndBlankForEmptyField)
{
	// An empty field between two separators comes back as a single blank, a trailing separator
	// adds no field, and empty text gives no fields.
	EXPECT_EQ(SplitOf("x##y", "#"), (std::vector<std::string>{"x", " ", "y"}));
	EXPECT_EQ(SplitOf("a#b#", "#"), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(SplitOf("", "#"), std::vector<std::string>{});
	// A double-quoted part keeps its separators and quotes inside one field, and a blank field
	// follows the closing quote before "d"; an unclosed quote runs to the end of the text.
	EXPECT_EQ(SplitOf("a#\"b#c\"#d", "#"), (std::vector<std::string>{"a", "\"b#c\"", " ", "d"}));
	EXPECT_EQ(SplitOf("a#\"open#rest", "#"), (std::vector<std::string>{"a", "\"open#rest"}));
	EXPECT_EQ(SplitOf("\xC3\xA9#\xFF", "#"), (std::vector<std::string>{"\xC3\xA9", "\xFF"}));  // bytes above 0x7F pass
}

TEST(TraySplitPlain, EmptyFieldsKeptTrailingSeparatorGivesNone)
{
	static const struct
	{
		const char* text;
		std::vector<std::string> fields;
	} cases[] = {
		{"a\n\nb\n", {"a", "", "b"}},
		{"abc", {"abc"}},
		{"", {}},
		{"\n", {""}},
		{"a\r\nb", {"a\r", "b"}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(SplitPlainOf(c.text, "\n"), c.fields) << c.text;
	// Every character of the separator string splits on its own.
	EXPECT_EQ(SplitPlainOf("a;b,c", ";,"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TrayReplaceAll, ReplacementNeverSearchedAgain)
{
	// Arguments are search, replacement, text, and inserted text is never searched again: in
	// "aabb" removing "ab" leaves "ab", which stays; an empty search returns the text unchanged.
	EXPECT_EQ(ReplaceAll("%", "%25", "50%%"), "50%25%25");
	EXPECT_EQ(ReplaceAll("aa", "a", "aaaa"), "aa");
	EXPECT_EQ(ReplaceAll("ab", "", "aabb"), "ab");
	EXPECT_EQ(ReplaceAll("xyz", "q", "xy"), "xy");  // a search past the end does not match
	EXPECT_EQ(ReplaceAll("", "q", "abc"), "abc");
	EXPECT_EQ(ReplaceAllWide(u"%", u"%25", u"50%%"), u"50%25%25");
	EXPECT_EQ(ReplaceAllWide(u"\u00e9", u"e", u"\u00e9t\u00e9"), u"ete");
}

TEST(TrayWideToInt, LeadingDecimalLikeTheRuntimeLibrary)
{
	static const struct
	{
		std::u16string text;
		int value;
	} cases[] = {
		{u" 42abc", 42},
		{u"abc", 0},
		{u"", 0},
		{u"-17", -17},
		{u"+5", 5},
		{u"\t\n 9", 9},
		{u"- 3", 0},
		{u"2147483647", INT_MAX},
		{u"99999999999", INT_MAX},
		{u"-2147483648", INT_MIN},
		{u"-99999999999", INT_MIN},
	};
	// Parsing follows atoi: leading whitespace, one sign, digits up to the first non-digit, so "-
	// 3" gives 0; values beyond int are clamped, so "99999999999" gives INT_MAX, and the narrow
	// StringToInt must agree.
	for (const auto& c : cases)
	{
		EXPECT_EQ(WideToInt(c.text), c.value);
		EXPECT_EQ(StringToInt(NarrowBytes(c.text)), c.value);
	}
}

TEST(TrayLowerAscii, OnlyAToZ)
{
	// '@' and '[' lie just before 'A' and just after 'Z', and the accented capital is outside
	// ASCII; all three stay unchanged.
	EXPECT_EQ(ToLowerAsciiWide(u"AbZ@[\u00c9"), u"abz@[\u00c9");
}
