// The tray program's settings-file reader: first duplicate wins, the text ends
// at the first NUL, no cache.
#include "gui/core/settings_reader.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace
{
	// Wide seeds "<unset>", which comes back when Lookup misses because a miss leaves the value as
	// it was.
	std::u16string Wide(tray::CFileSettingsReader& reader, const std::u16string& key)
	{
		std::u16string value = u"<unset>";
		reader.Lookup(key, &value);
		return value;
	}
}

// Traced rules: lines split at "\n" with "\r" dropped, the key is the text before the first "="
// and the value the text after it, and nothing is trimmed. A line without "=" or starting with "="
// goes whole under the empty key. "#" lines and one-byte lines are skipped.
TEST(TraySettingsReader, FileContentsToLookups)
{
	static const struct
	{
		const char* name;
		std::string content;
		std::u16string key;
		bool found;
		std::u16string value;
	} cases[] = {
		{"first duplicate wins", "a=1\na=2\n", u"a", true, u"1"},
		{"last line without line break", "computername=host1", u"computername", true, u"host1"},
		{"CRLF removed", "k=v\r\n", u"k", true, u"v"},
		{"no trimming", " k = v \n", u" k ", true, u" v "},
		{"further = belong to the value", "url=a=b\n", u"url", true, u"a=b"},
		{"line starting with = under the empty key", "=x\n", u"", true, u"=x"},
		{"line without = under the empty key", "xy\n", u"", true, u"xy"},
		{"first of such lines wins the empty key", "first\n=second\n", u"", true, u"first"},
		{"comment skipped", "#k=v\n", u"#k", false, u"<unset>"},
		{"one-byte line skipped", "k\n", u"", false, u"<unset>"},
		{"text ends at the first NUL", std::string("a=1\nb=2\0\nc=3\n", 13), u"c", false, u"<unset>"},
		{"value before the NUL kept", std::string("a=1\nb=2\0\nc=3\n", 13), u"b", true, u"2"},
		{"UTF-8 decoded", "name=J\xC3\xBCrgen\n", u"name", true, u"J\u00fcrgen"},
		{"empty value found", "k=\n", u"k", true, u""},
	};
	for (const auto& c : cases)
	{
		TempFolder dir;
		// Each case gets a fresh TempFolder, so each reader sees only its own file.
		tray::CFileSettingsReader reader(dir.Write("settings.cfg", c.content));
		std::u16string value = u"<unset>";
		EXPECT_EQ(reader.Lookup(c.key, &value), c.found) << c.name;
		EXPECT_EQ(value, c.value) << c.name;
	}
}

TEST(TraySettingsReader, MissingOrEmptyFileHasNoKeys)
{
	TempFolder dir;
	// A missing file is not an error: it reads as no keys, and Lookup leaves the caller's value
	// untouched.
	tray::CFileSettingsReader missing(dir.File("none.cfg"));
	EXPECT_TRUE(missing.GetKeys().empty());
	std::string value = "kept";
	EXPECT_FALSE(missing.Lookup(std::string("a"), &value));
	EXPECT_EQ(value, "kept");

	tray::CFileSettingsReader empty(dir.Write("empty.cfg", ""));
	EXPECT_TRUE(empty.GetKeys().empty());
}

TEST(TraySettingsReader, KeysInCodeUnitOrder)
{
	TempFolder dir;
	tray::CFileSettingsReader reader(dir.Write("s.cfg", "b=1\n\xC3\xA9=2\nA=3\na=4\nb=5\n"));
	// Keys come once each, sorted by UTF-16 unit: "A" (0x41), "a" (0x61), "b", then "é" (0xE9).
	EXPECT_EQ(reader.GetKeys(), (std::vector<std::u16string>{u"A", u"a", u"b", u"\u00e9"}));
}

TEST(TraySettingsReader, NarrowLookupWidensBytesSoNonAsciiKeysMiss)
{
	TempFolder dir;
	tray::CFileSettingsReader reader(dir.Write("s.cfg", "\xC3\xA9t\xC3\xA9=x\nplain=J\xC3\xBCrgen\n"));
	std::string value = "kept";
	// The narrow Lookup widens each byte to one unit, so the two bytes of "é" never match the
	// decoded key U+00E9.
	EXPECT_FALSE(reader.Lookup(std::string("\xC3\xA9t\xC3\xA9"), &value));
	EXPECT_EQ(value, "kept");
	EXPECT_EQ(Wide(reader, u"\u00e9t\u00e9"), u"x");
	// A found value comes back as the low byte of each unit: U+00FC is 0xFC.
	EXPECT_TRUE(reader.Lookup(std::string("plain"), &value));
	EXPECT_EQ(value, "J\xFCrgen");
}

TEST(TraySettingsReader, EachReaderReadsItsFileWhenMade)
{
	TempFolder dir;
	const std::string path = dir.Write("s.cfg", "k=old\n");
	tray::CFileSettingsReader before(path);
	dir.Write("s.cfg", "k=new\n");
	// The file is read when a reader is constructed, so rewriting it afterwards changes only
	// readers made later.
	tray::CFileSettingsReader after(path);
	EXPECT_EQ(Wide(before, u"k"), u"old");
	EXPECT_EQ(Wide(after, u"k"), u"new");
}
