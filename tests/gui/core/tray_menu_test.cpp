// The tray menu's contents for capability masks and tray states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/tray_menu.h"

namespace
{
	// Item ids in order, 0 for a separator.
	std::vector<int> Ids(const std::vector<TrayMenuEntry>& menu)
	{
		std::vector<int> ids;
		for (const TrayMenuEntry& e : menu)
			ids.push_back(e.id);
		return ids;
	}

	// One input set for TrayMenuEntries (capability mask, whether a web interface is known,
	// whether a job runs, whether it is paused) and the ids expected back.
	struct MenuCase
	{
		const char* name;
		int mask;
		bool url;
		bool running;
		bool paused;
		std::vector<int> ids;
	};
}

TEST(TrayMenuTest, ItemsForMasksAndStates)
{
	// Each expected list is the mask-0 list with ids removed; separators only stand between groups
	// that still have items, so hiding all backup items also drops the first separator, and 115
	// brings its own separator after it. 108 or 109 goes after 110 only while a job runs, and
	// paused picks 109 even with 0x2 set.
	const MenuCase cases[] = {
		{"mask 0", 0, false, false, false, {102, 103, 106, 107, 0, 104, 101, 105, 0, 110, 112, 100}},
		{"mask 0 with web interface", 0, true, false, false, {115, 0, 102, 103, 106, 107, 0, 104, 101, 105, 0, 110, 112, 100}},
		{"everything hideable hidden", 0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x800, false, false, false, {110, 112}},
		{"everything hideable hidden, web interface", 0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x800, true, false, false, {115, 0, 110, 112}},
		{"0x40 hides the image items", 0x40, false, false, false, {102, 103, 0, 104, 101, 105, 0, 110, 112, 100}},
		{"single items", 0x80 | 0x400 | 0x20, false, false, false, {103, 106, 0, 104, 101, 0, 110, 112, 100}},
		{"the other single items", 0x100 | 0x200 | 0x1 | 0x10, false, false, false, {102, 107, 0, 105, 0, 110, 112, 100}},
		{"running offers Pause", 0x4 | 0x8, false, true, false, {104, 101, 105, 0, 110, 108, 112, 100}},
		{"0x2 hides Pause", 0x2 | 0x4 | 0x8, false, true, false, {104, 101, 105, 0, 110, 112, 100}},
		{"paused offers Continue despite 0x2", 0x2 | 0x4 | 0x8, false, true, true, {104, 101, 105, 0, 110, 109, 112, 100}},
		{"paused without a running job: neither", 0x4 | 0x8, false, false, true, {104, 101, 105, 0, 110, 112, 100}},
		{"other bits have no effect", 0x1000 | 0x40000000, false, false, false, {102, 103, 106, 107, 0, 104, 101, 105, 0, 110, 112, 100}},
	};
	for (const MenuCase& c : cases)
	{
		// Failures inside the loop are labelled with the case name.
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.ids, Ids(TrayMenuEntries(c.mask, c.url, c.running, c.paused)));
	}
}

TEST(TrayMenuTest, LabelsAndHelpTexts)
{
	struct Text
	{
		int id;
		std::string label;
		std::string help;
	};
	const Text texts[] = {
		{115, "Access Wendro", "Access your Wendro web interface"},
		{102, "Do full file backup", "Do a full file backup now"},
		{103, "Do incremental file backup", "Do a incremental file backup now"},
		{106, "Do full image backup", "Do a full image backup now"},
		{107, "Do incremental image backup", "Do a incremental image backup now"},
		{104, "Settings", ""},
		{101, "Add/Remove backup paths", ""},
		{105, "Logs", ""},
		{110, "Infos", ""},
		{108, "Pause", ""},
		{112, "Status", ""},
		{100, "Exit", ""},
	};
	// Mask 0 with a web interface and a running, unpaused job, so every item in the table, 115 and
	// 108 included, is present.
	const std::vector<TrayMenuEntry> menu = TrayMenuEntries(0, true, true, false);
	for (const Text& t : texts)
	{
		SCOPED_TRACE(t.label);
		bool found = false;
		for (const TrayMenuEntry& e : menu)
			if (e.id == t.id)
			{
				found = true;
				EXPECT_EQ(t.label, e.label);
				// Items without help text carry a null help pointer, compared here as "".
				EXPECT_EQ(t.help, e.help != nullptr ? e.help : "");
			}
		EXPECT_TRUE(found);
	}
	for (const TrayMenuEntry& e : menu)
	{
		// Separators carry no label.
		if (e.IsSeparator())
		{
			EXPECT_EQ(nullptr, e.label);
		}
	}
	// With mask 0, no web interface and a paused running job, indexes 0 to 9 hold 102, 103, 106,
	// 107, a separator, 104, 101, 105, a separator and 110, so index 10 is 109, labelled Continue.
	EXPECT_STREQ("Continue", TrayMenuEntries(0, false, true, true)[10].label);
}
