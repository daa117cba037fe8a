// Start-up choices: the argument modes, the language table and the German
// catalogue of the built program directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <wx/intl.h>

#include "common/string_util.h"
#include "gui/app.h"
#include "gui/program_dir.h"
#include "gui/core/tray_menu.h"
#include "gui/dialogs/gui_logfiles.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"

// Each case pairs an argument list with the expected mode. Mode words match case-sensitively, so
// "Settings" and "setupwizard" are refused. An empty first argument gives Tray even when
// "settings" follows it. "newserver" alone is refused, but with two more arguments it is accepted.
// "tray" is not itself a mode word.
TEST(TrayStartupTest, ArgumentModes)
{
	const std::pair<std::vector<std::string>, StartMode> cases[] = {
		{{}, StartMode::Tray},
		{{""}, StartMode::Tray},
		{{"", "settings"}, StartMode::Tray},
		{{"settings"}, StartMode::Settings},
		{{"Settings"}, StartMode::Refuse},
		{{"paths"}, StartMode::Paths},
		{{"logs", "x"}, StartMode::Logs},
		{{"newserver"}, StartMode::Refuse},
		{{"newserver", "abc", "def"}, StartMode::NewServer},
		{{"setupWizard"}, StartMode::SetupWizard},
		{{"setupwizard"}, StartMode::Refuse},
		{{"setupDefault"}, StartMode::SetupDefault},
		{{"tray"}, StartMode::Refuse},
	};
	// On failure the first argument is streamed, or "(none)" for an empty list, so the message
	// shows which case broke.
	for (const auto& c : cases)
		EXPECT_EQ(c.second, ChooseStartMode(c.first)) << (c.first.empty() ? "(none)" : c.first[0]);
}

TEST(TrayStartupTest, LanguageTable)
{
	struct Case
	{
		int system;
		std::string code;
		int language;
	};
	// Regional variants map to their base catalogue, for example Swiss German to "de" and Canadian
	// French to "fr". Brazilian Portuguese keeps "pt_BR", and Hong Kong Chinese maps to simplified
	// "zh_CN". Portuguese of Portugal, German of Italy, Japanese and unknown fall back to "en" and
	// English. Czech uses the code "cz".
	const Case cases[] = {
		{wxLANGUAGE_PORTUGUESE, "en", wxLANGUAGE_ENGLISH},
		{wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
		{wxLANGUAGE_CHINESE_HONGKONG, "zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED},
		{wxLANGUAGE_CHINESE_TAIWAN, "zh_TW", wxLANGUAGE_CHINESE_TRADITIONAL},
		{wxLANGUAGE_CZECH, "cz", wxLANGUAGE_CZECH},
		{wxLANGUAGE_GERMAN_SWISS, "de", wxLANGUAGE_GERMAN},
		{wxLANGUAGE_GERMAN_GERMANY, "de", wxLANGUAGE_GERMAN},  // what de_DE.UTF-8 reports
		{wxLANGUAGE_GERMAN_ITALY, "en", wxLANGUAGE_ENGLISH},
		{wxLANGUAGE_CZECH_CZECHIA, "cz", wxLANGUAGE_CZECH},
		{wxLANGUAGE_FRENCH_CANADIAN, "fr", wxLANGUAGE_FRENCH},
		{wxLANGUAGE_SPANISH_US, "es", wxLANGUAGE_SPANISH},
		{wxLANGUAGE_DUTCH_BELGIAN, "nl", wxLANGUAGE_DUTCH},
		{wxLANGUAGE_RUSSIAN_UKRAINE, "ru", wxLANGUAGE_RUSSIAN},
		{wxLANGUAGE_UKRAINIAN, "uk", wxLANGUAGE_UKRAINIAN},
		{wxLANGUAGE_ENGLISH_UK, "en", wxLANGUAGE_ENGLISH},
		{wxLANGUAGE_JAPANESE, "en", wxLANGUAGE_ENGLISH},
		{wxLANGUAGE_UNKNOWN, "en", wxLANGUAGE_ENGLISH},
	};
	for (const Case& c : cases)
	{
		// The system language is streamed as a plain number, so a failure names the enum value.
		const LanguageChoice choice = ChooseLanguage(c.system);
		EXPECT_EQ(c.code, choice.code) << c.system;
		EXPECT_EQ(c.language, choice.language) << c.system;
	}
}

// Every user text of the tray itself, as the catalogue must translate it.
TEST(TrayStartupTest, GermanCatalogueTranslatesTheTrayTexts)
{
	// LC_ALL and LC_MESSAGES would override LANG for messages under POSIX locale rules, so they
	// are removed to make LANG decide.
	setenv("LANG", "de_DE.UTF-8", 1);
	unsetenv("LC_ALL");
	unsetenv("LC_MESSAGES");
	// The globals are set to the built program directory, with a trailing slash, before
	// SetUpTranslations runs. They are cleared at the end so that later tests start without them.
	programDirUtf8 = std::string(WENDRO_TRAY_PROGRAM_DIR) + "/";
	programDir = Utf8ToWide(programDirUtf8);
	wxLocale locale;
	const std::string languageCode = SetUpTranslations(locale);
	// This stops the test when the German locale is missing from the system rather than reporting
	// every text as untranslated.
	ASSERT_TRUE(locale.IsOk()) << "scripts/setup generates de_DE.UTF-8";
	EXPECT_EQ("de", languageCode);

	// Texts that read the same in German.
	const std::string same[] = {"Infos", "Status"};
	// An untranslated text comes back unchanged as a wide string, so each listed text must differ
	// after TranslateText.
	std::vector<std::string> texts = {
		"Wendro: Update available", "A new version of Wendro is available. Please click here to install it now.",
		"Wendro: New server", "A new backup server has been found. Click here to use it",
		"Cannot connect to backup server", "No current backup.", "Last backup on _1_", "_percent_ done.", "Indexing.",
		"Incremental file backup running.", "Full file backup running.", "Incremental image backup running.",
		"Full image backup running.", "Resumed incremental file backup running.", "Resumed full file backup running.",
		"Waiting for server...", "A backup is already running. Could not start another one.",
		"Could not start backup, because no backup server was found.", "Pausing failed: No connection to backup server.",
		"Continuing failed: No connection to backup server.",
		"Cannot access backup server. Backup server url is currently unknown.", "Continue"};
	// Separators carry no text and are skipped, and a help text is added only when an entry has
	// one.
	for (const TrayMenuEntry& e : TrayMenuEntries(0, true, true, false))
		if (!e.IsSeparator())
		{
			texts.push_back(e.label);
			if (e.help != nullptr)
				texts.push_back(e.help);
		}
	for (const std::string& t : texts)
	{
		// Words whose German reads the same are skipped, since an unchanged result would not show
		// a missing translation.
		const bool sameInGerman = std::find(std::begin(same), std::end(same), t) != std::end(same);
		if (!sameInGerman)
		{
			EXPECT_NE(Utf8ToWide(t), TranslateText(t.c_str())) << t;
		}
	}

	// A tooltip as the poller builds it, placeholders filled after translation.
	StatusInfo r;
	r.job = u"FULL";
	r.percent = u"45";
	r.last_backup = u"14.12.2026 10:00";
	r.has_server = true;
	// The FULL job gives the translated "Full file backup running." text. "_percent_" becomes 45
	// and "_1_" becomes the last_backup date only after translation, as the expected German
	// sentence shows.
	const PollOutcome out = DerivePoll(&r, PollCounters(), 0, u"", true, TranslateText);
	EXPECT_EQ(u"Volles Dateibackup läuft. 45% erledigt. Letztes Backup am 14.12.2026 10:00", out.tooltip);
	// Without a context, "Exit" gets the menu's translation, "Beenden".
	EXPECT_EQ(u"Beenden", TranslateText("Exit"));
	// The logs window's "Exit" closes that window; only the menu's quits.
	EXPECT_EQ(u"Schlie\u00dfen", FromWxString(TranslateLabelInContext(kLogsWindowContext, "Exit")));
	EXPECT_EQ(u"Einstellungen", TranslateText("Settings"));

	// Cleared so that the program directory set above does not leak into other tests.
	programDirUtf8.clear();
	programDir.clear();
}
