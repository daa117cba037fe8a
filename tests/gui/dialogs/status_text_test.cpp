// The status window's texts and comparisons, the logs window's line text and
// the information window's file choice, as plain functions. English is the
// untranslated text; German comes from a catalogue built from the windows'
// .de.po-part files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/intl.h>
#include <wx/translation.h>

#include "common/string_util.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/logs.h"
#include "gui/dialogs/status_text.h"
#include "gui/program_dir.h"
#include "tests/support/temp_folder.h"

namespace
{
	// Switches the process's translations for one test; English again after it.
	class Language
	{
	public:
		// For "en" nothing is installed and loaded_ stays true, so English cases compare against
		// the untranslated strings. For any other code the catalogue directory is added to the
		// lookup prefixes, a new wxTranslations becomes the process-wide instance, and the
		// language is selected. Loaded() then reports whether the catalogue was found, so a
		// missing German catalogue stops the case instead of comparing English text with German
		// expectations.
		explicit Language(const char* code)
		{
			if (std::string(code) == "en")
				return;
			wxFileTranslationsLoader::AddCatalogLookupPathPrefix(WENDRO_STATUS_LANG_DIR);
			wxTranslations* translations = new wxTranslations;
			wxTranslations::Set(translations);
			translations->SetLanguage(code);
			loaded_ = translations->AddCatalog("wendro");
		}
		// Set(nullptr) removes whatever instance is current, so the next case starts in English
		// whatever language this one used.
		~Language() { wxTranslations::Set(nullptr); }
		bool Loaded() const { return loaded_; }

	private:
		// Defaults to true so that an "en" object passes the Loaded() assertion without loading
		// anything.
		bool loaded_ = true;
	};

	// For failure messages: the text with non-ASCII units as "?".
	std::string Narrow(const std::u16string& text)
	{
		std::string out;
		for (char16_t c : text)
			out += static_cast<char>(c < 0x80 ? c : '?');
		return out;
	}
}

// A unit counts only when the time is strictly above it. 86400000 ms is exactly one day, so it
// shows as "24 hours", while 86400001 shows "1 day". 90000000 ms leaves 3600000 after the day,
// which is exactly one hour and so reads "60 minutes". 200000000 gives 2 days, 27200000 ms left, 7
// hours, 2000000 ms left, 33 whole minutes. Zero and negative times give empty text.
TEST(StatusFormatDuration, WholeUnitsStrictlyAboveEachUnit)
{
	static const struct
	{
		const char* language;
		int64_t ms;
		const char* text;
	} cases[] = {
		{"en", 90000000, "1 day 60 minutes"},
		{"en", 86400000, "24 hours"},
		{"en", 86400001, "1 day"},
		{"en", 3600000, "60 minutes"},
		{"en", 3600001, "1 hour"},
		{"en", 60000, ""},
		{"en", 60001, "1 minute"},
		{"en", 120001, "2 minutes"},
		{"en", 90061000, "1 day 1 hour 1 minute"},
		{"en", 200000000, "2 days 7 hours 33 minutes"},
		{"en", 0, ""},
		{"en", -7200000, ""},
		{"de", 90000000, "1 Tag 60 Minuten"},
		{"de", 86400000, "24 Stunden"},
		{"de", 90061000, "1 Tag 1 Stunde 1 Minute"},
		{"de", 200000000, "2 Tage 7 Stunden 33 Minuten"},
	};
	for (const auto& c : cases)
	{
		// Each iteration installs and then removes its own translations, so English and German
		// cases can follow each other in any order.
		Language language(c.language);
		ASSERT_TRUE(language.Loaded());
		EXPECT_EQ(FormatDuration(c.ms), c.text) << c.language << " " << c.ms;
		// The wide variant must give the same text as the narrow one after UTF-8 conversion, in
		// both languages.
		EXPECT_EQ(FormatDurationWide(c.ms), Utf8ToWide(c.text)) << c.language << " " << c.ms;
	}
}

// Known status words map to fixed sentences. Only a lowercase "error:" prefix is translated, and
// everything after the first colon is kept, further colons included. Unknown words, a trailing
// space and the empty string pass through unchanged. For connected_local the milliseconds are
// floored to whole minutes: 125000 gives 2, 59999 gives 0, and 4294967295 gives 71582, because
// 71582 × 60000 = 4294920000 and the rest is under a minute.
TEST(StatusInternetText, TextForEachStatusWord)
{
	static const struct
	{
		const char* language;
		const char16_t* status;
		uint32_t ms;
		const char* text;
	} cases[] = {
		{"en", u"initializing", 0, "Initializing."},
		{"en", u"wait_local", 0, "Waiting for local Wendro server."},
		{"en", u"connected_local", 125000,
			"Connected to local Wendro server.\nNot trying to connect to Internet server.\n"
			"Local server last seen 2 minutes ago."},
		{"en", u"connected_local", 59999,
			"Connected to local Wendro server.\nNot trying to connect to Internet server.\n"
			"Local server last seen 0 minutes ago."},
		{"en", u"connected_local", 4294967295u,
			"Connected to local Wendro server.\nNot trying to connect to Internet server.\n"
			"Local server last seen 71582 minutes ago."},
		{"en", u"no_server", 0, "No Internet server configured."},
		{"en", u"connected", 0, "Connected to Internet server"},
		{"en", u"connecting_failed", 0, "Could not connect to Internet server. Server unreachable."},
		{"en", u"error:timeout", 0, "Error: timeout"},
		{"en", u"error:", 0, "Error: "},
		{"en", u"error:a:b", 0, "Error: a:b"},
		{"en", u"Error:timeout", 0, "Error:timeout"},
		{"en", u"connected ", 0, "connected "},
		{"en", u"something_new", 0, "something_new"},
		{"en", u"", 0, ""},
		{"de", u"error:timeout", 0, "Fehler: timeout"},
		{"de", u"connected_local", 125000,
			"Mit lokalem Wendro-Server verbunden.\nEs wird keine Verbindung zum Internet-Server versucht.\n"
			"Lokaler Server zuletzt vor 2 Minuten gesehen."},
		{"de", u"something_new", 0, "something_new"},
	};
	for (const auto& c : cases)
	{
		Language language(c.language);
		ASSERT_TRUE(language.Loaded());
		// status is UTF-16, so Narrow turns it into printable text for the failure message.
		EXPECT_EQ(InternetStatusText(c.status, c.ms), Utf8ToWide(c.text)) << c.language << " " << Narrow(c.status);
	}
}

namespace
{
	// Every field gets a non-default value, so each equality case starts from one common base and
	// changes only what its name says.
	StatusDetails BaseDetails()
	{
		StatusDetails d;
		d.ok = true;
		d.last_backup_time = u"2026-12-15 09:00";
		d.percent_done = 42;
		d.currently_running = u"INCR";
		d.servers = {{true, u"alpha"}, {false, u"beta"}};
		d.time_since_last_lan_connection = 125000;
		d.internet_connected = true;
		d.internet_status = u"connected_local";
		d.eta_ms = 125000;
		d.capability_bits = 4;
		return d;
	}
}

// ok is ignored. eta_ms and time_since_last_lan_connection are compared in whole minutes, using
// integer division that truncates towards zero: 119999 gives 1 and 120000 gives 2, so they differ;
// -59999 and 59999 both give 0; -60000 gives -1. Every other field is compared exactly,
// internet_connected and capability_bits included.
TEST(StatusDetailsEquality, TimesCountInWholeMinutes)
{
	static const struct
	{
		const char* name;
		void (*change)(StatusDetails& a, StatusDetails& b);
		bool equal;
	} cases[] = {
		{"same", [](StatusDetails&, StatusDetails&) {}, true},
		{"ok is the caller's", [](StatusDetails&, StatusDetails& b) { b.ok = false; }, true},
		{"eta 125 s vs 130 s", [](StatusDetails&, StatusDetails& b) { b.eta_ms = 130000; }, true},
		{"eta 125 s vs 180 s", [](StatusDetails&, StatusDetails& b) { b.eta_ms = 180000; }, false},
		{"eta 119999 vs 120000", [](StatusDetails& a, StatusDetails& b) { a.eta_ms = 119999; b.eta_ms = 120000; }, false},
		{"eta 60000 vs 119999", [](StatusDetails& a, StatusDetails& b) { a.eta_ms = 60000; b.eta_ms = 119999; }, true},
		{"eta truncates towards zero", [](StatusDetails& a, StatusDetails& b) { a.eta_ms = -59999; b.eta_ms = 59999; }, true},
		{"eta -60000 vs 0", [](StatusDetails& a, StatusDetails& b) { a.eta_ms = -60000; b.eta_ms = 0; }, false},
		{"seen 125 s vs 179999 ms", [](StatusDetails&, StatusDetails& b) { b.time_since_last_lan_connection = 179999; }, true},
		{"seen 179999 vs 180000", [](StatusDetails& a, StatusDetails& b) {
			a.time_since_last_lan_connection = 179999; b.time_since_last_lan_connection = 180000; }, false},
		{"last backup", [](StatusDetails&, StatusDetails& b) { b.last_backup_time = u"2026-12-15 10:00"; }, false},
		{"percent", [](StatusDetails&, StatusDetails& b) { b.percent_done = 43; }, false},
		{"job", [](StatusDetails&, StatusDetails& b) { b.currently_running = u"FULL"; }, false},
		{"one server fewer", [](StatusDetails&, StatusDetails& b) { b.servers.pop_back(); }, false},
		{"server name", [](StatusDetails&, StatusDetails& b) { b.servers[1].name = u"gamma"; }, false},
		{"server reachability", [](StatusDetails&, StatusDetails& b) { b.servers[0].internet_connection = false; }, false},
		{"internet connected (not shown)", [](StatusDetails&, StatusDetails& b) { b.internet_connected = false; }, false},
		{"internet status", [](StatusDetails&, StatusDetails& b) { b.internet_status = u"connected"; }, false},
		{"capability bits (not shown)", [](StatusDetails&, StatusDetails& b) { b.capability_bits = 0; }, false},
	};
	for (const auto& c : cases)
	{
		StatusDetails a = BaseDetails();
		StatusDetails b = BaseDetails();
		// change may alter a, b or both. Each case is also checked with the arguments swapped, so
		// the comparison has to be symmetric.
		c.change(a, b);
		EXPECT_EQ(StatusDetailsEqual(a, b), c.equal) << c.name;
		EXPECT_EQ(StatusDetailsEqual(b, a), c.equal) << c.name << " (swapped)";
	}
}

// Servers are compared pairwise in order, by reachability flag and by case-sensitive name. The
// same servers in another order count as different, and two empty lists count as equal.
TEST(StatusServersEquality, ElementWiseNameAndReachability)
{
	const std::vector<ServerInfo> two = {{true, u"alpha"}, {false, u"beta"}};
	EXPECT_TRUE(ServersEqual(two, two));
	EXPECT_TRUE(ServersEqual({}, {}));
	EXPECT_FALSE(ServersEqual(two, {{true, u"alpha"}, {true, u"beta"}}));
	EXPECT_FALSE(ServersEqual(two, {{true, u"alpha"}, {false, u"Beta"}}));
	EXPECT_FALSE(ServersEqual(two, {{false, u"beta"}, {true, u"alpha"}}));
}

TEST(LogsLineText, EveryLineEndsWithCarriageReturnLineFeed)
{
	EXPECT_EQ(LogLinesText({}), u"");
	// Each line's text is followed by "\r\n", an empty text included, and the numbers 0 and 2 do
	// not appear in the output. An empty list gives an empty string.
	EXPECT_EQ(LogLinesText({{0, u"Started"}, {0, u""}, {2, u"Finished"}}), u"Started\r\n\r\nFinished\r\n");
}

// SetUp points the program-directory globals at a fresh temporary folder, so LoadInfoText reads
// what Write puts there. TearDown clears the globals so that no later test reads this test's
// folder.
class InfoFileText : public ::testing::Test
{
protected:
	void SetUp() override
	{
		programDirUtf8 = folder_.Dir();
		programDir = Utf8ToWide(programDirUtf8);
	}
	void TearDown() override
	{
		programDirUtf8.clear();
		programDir.clear();
	}
	void Write(const std::string& name, const std::string& bytes) { folder_.Write(name, bytes); }

private:
	TempFolder folder_;
};

TEST_F(InfoFileText, LanguageFilePreferred)
{
	// info_<code>.txt is preferred when it exists. There is no info_en.txt here, so "en" falls
	// back to info.txt.
	Write("info.txt", "General");
	Write("info_de.txt", "Deutsch: Grüße");
	EXPECT_EQ(LoadInfoText("de"), u"Deutsch: Grüße");
	EXPECT_EQ(LoadInfoText("en"), u"General");
}

TEST_F(InfoFileText, EmptyOrNulLanguageFileFallsBack)
{
	Write("info.txt", "General");
	// A language file that is empty, or whose first byte is NUL, is treated as absent, and the
	// general file is used instead.
	Write("info_de.txt", "");
	EXPECT_EQ(LoadInfoText("de"), u"General");
	// The explicit length 7 keeps the leading NUL, which a C-string constructor would stop at.
	Write("info_de.txt", std::string("\0German", 7));
	EXPECT_EQ(LoadInfoText("de"), u"General");
}

TEST_F(InfoFileText, NeitherFileGivesEmptyText)
{
	// Without info.txt the result is empty even though info_de.txt exists for another language:
	// "fr" never falls back to it.
	EXPECT_EQ(LoadInfoText("de"), u"");
	Write("info_de.txt", "Nur Deutsch");
	EXPECT_EQ(LoadInfoText("fr"), u"");
}

TEST_F(InfoFileText, InvalidUtf8CutAtFirstBadSequence)
{
	// The text is decoded as UTF-8 up to the first invalid sequence. The valid part, trailing
	// space included, is kept, and everything from the bad sequence on is dropped.
	Write("info_de.txt", "Gr\xC3\xBC\xC3\x9F" "e \xC3( danach");
	EXPECT_EQ(LoadInfoText("de"), u"Grüße ");
	// The explicit length 21 writes the NUL and the bytes after it; the text ends at the NUL.
	Write("info.txt", std::string("Text up to NUL\0hidden", 21));
	EXPECT_EQ(LoadInfoText("en"), u"Text up to NUL");
}
