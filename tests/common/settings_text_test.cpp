/*
 * Table tests of ParseSettingsText. Each line splits at its first "=", keys and values keep their
 * spaces, CRs are removed everywhere, and lines starting with "#" or shorter than two units are
 * skipped. A separate test pins how each duplicate rule picks among repeated keys.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/settings_text.h"

namespace
{

typedef std::map<std::u16string, std::u16string> Entries;

TEST(SettingsTextTest, LinesKeysAndValues)
{
	// No case repeats a key, so both duplicate rules must give the same map. The "x\r\r\r" case
	// shows that CRs are dropped before the two-unit length test.
	const struct
	{
		const char* name;
		std::string text;
		Entries entries;
	} cases[] = {
		{"plain pairs", "a=1\nb=2", {{u"a", u"1"}, {u"b", u"2"}}},
		{"spaces around = belong to key and value", " key = value \t", {{u" key ", u" value \t"}}},
		{"further = belong to the value", "url=a=b=c", {{u"url", u"a=b=c"}}},
		{"empty value", "k=", {{u"k", u""}}},
		{"line without = goes whole under the empty key", "plain words", {{u"", u"plain words"}}},
		{"line beginning with = keeps the =", "=x", {{u"", u"=x"}}},
		{"two-byte line is read", "ab", {{u"", u"ab"}}},
		{"one-byte lines are skipped", "x\n=\n\n", {}},
		{"# lines are skipped, = or not", "#a=1\n# comment\nb=2", {{u"b", u"2"}}},
		{"# later in the line is data", "a=1 # not a comment", {{u"a", u"1 # not a comment"}}},
		{"CRLF leaves no CR", "a=1\r\nb=2\r\n", {{u"a", u"1"}, {u"b", u"2"}}},
		{"every CR goes, wherever it stands", "a\r=\r1\r", {{u"a", u"1"}}},
		{"CR does not count towards the length", "x\r\r\r", {}},
		{"last line without line break", "a=1\nlast=yes", {{u"a", u"1"}, {u"last", u"yes"}}},
		{"UTF-8 is decoded", "gr\xc3\xbc\xc3\x9f=\xe2\x82\xac", {{u"gr\u00fc\u00df", u"\u20ac"}}},
		{"invalid UTF-8 keeps the part before the error", "ab\xff" "cd=v\xc3", {{u"ab", u"v"}}},
		{"empty text", "", {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// LastWins and FirstWins are both checked against the same expected map.
		EXPECT_EQ(c.entries, ParseSettingsText(c.text, SettingsDuplicate::LastWins));
		EXPECT_EQ(c.entries, ParseSettingsText(c.text, SettingsDuplicate::FirstWins));
	}
}

TEST(SettingsTextTest, DuplicateKeysFollowTheRule)
{
	// "a" appears twice, and the empty key appears twice: once for the line with no "=" and once
	// for the line starting with "=".
	const std::string text = "a=1\nb=x\na=2\nno equals\n=second";
	EXPECT_EQ((Entries{{u"a", u"2"}, {u"b", u"x"}, {u"", u"=second"}}),
		ParseSettingsText(text, SettingsDuplicate::LastWins));
	EXPECT_EQ((Entries{{u"a", u"1"}, {u"b", u"x"}, {u"", u"no equals"}}),
		ParseSettingsText(text, SettingsDuplicate::FirstWins));
}

// The value "1\0" "2" must come back with all 3 units, so the NUL is not treated as a terminator.
TEST(SettingsTextTest, NulBytesAreData)
{
	// Only the tray program's file reading stops at a NUL; the parser keeps it.
	EXPECT_EQ((Entries{{u"a", std::u16string(u"1\0" "2", 3)}}),
		ParseSettingsText(std::string("a=1\0" "2", 5), SettingsDuplicate::LastWins));
}

}  // namespace
