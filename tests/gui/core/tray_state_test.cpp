// The poll's state derivation and the tray's text helpers, without a display
// and without a catalogue (texts stay English).
#include <gtest/gtest.h>

#include "common/string_util.h"
#include "gui/core/poll_state.h"

namespace
{
	// No catalogue: the English text itself.
	std::u16string UntranslatedText(const char* english) { return Utf8ToWide(english); }

	// The default last backup " " counts as no time at all, so no "Last backup on" text appears;
	// has_server defaults to true and paused to false.
	StatusInfo Reply(const std::u16string& job, const std::u16string& percent = u"", const std::u16string& lastBackup = u" ",
		bool hasServer = true, bool paused = false)
	{
		StatusInfo r;
		r.job = job;
		r.percent = percent;
		r.last_backup = lastBackup;
		r.has_server = hasServer;
		r.paused = paused;
		return r;
	}

	// elapsed plus passedTime is the running-time counter that DerivePoll compares with
	// lastBackupCounter against the interval, which defaults to 7800.
	PollCounters Counters(int elapsed, int passed, int lastBackup, int interval = 7800)
	{
		PollCounters c;
		c.elapsed = elapsed;
		c.passedTime = passed;
		c.lastBackupCounter = lastBackup;
		c.incrInterval = interval;
		return c;
	}

	struct DeriveCase
	{
		const char* name;
		StatusInfo reply;
		PollCounters counters;
		int previousState;
		std::u16string previousTooltip;
		int state;
		std::u16string tooltip;
		bool setIcon;
		int periodMs;
	};
}

TEST(TrayStateTest, DerivesStateTooltipAndPeriodFromTheReply)
{
	// A backup stays recent while elapsed + passed - lastBackup does not exceed the interval: 800
	// + 8000 - 1000 = 7800 is still OK, 801 + 8000 - 1000 = 7801 is not. setIcon is false only
	// where neither state nor tooltip changed, with DONE forcing it; periodMs is 10000 while a job
	// reports a percent, 60000 for indexing, paused and the other changed states, and 0 when
	// nothing changed, leaving the timer alone. Trailing blanks and CR LF are cut from the last
	// backup text.
	const DeriveCase cases[] = {
		{"no state files: never backed up", Reply(u""), Counters(0, 0, -300000), 0, u"",
			kTrayNoRecent, u"No current backup. ", true, 60000},
		{"interval not yet over at counter 8800", Reply(u""), Counters(800, 8000, 1000), 0, u"",
			kTrayOk, u"", false, 0},
		{"interval over at counter 8801", Reply(u""), Counters(801, 8000, 1000), 0, u"",
			kTrayNoRecent, u"No current backup. ", true, 60000},
		{"done forces a redraw with an unchanged tooltip", Reply(u"DONE", u"", u"Yesterday 10:00 \r\n"), Counters(5, 0, 1), 0,
			u"Last backup on Yesterday 10:00", kTrayOk, u"Last backup on Yesterday 10:00", true, 60000},
		{"running file backup polls every 10 s", Reply(u"FULL", u"45", u"T"), Counters(5, 0, 1), 0, u"",
			kTrayRunning, u"Full file backup running. 45% done. Last backup on T", true, 10000},
		{"indexing polls every 60 s", Reply(u"INCR", u"-1"), Counters(5, 0, 1), 1, u"",
			kTrayIndexing, u"Incremental file backup running. Indexing. ", true, 60000},
		{"paused job polls every 60 s", Reply(u"FULLI", u"-1", u" ", true, true), Counters(5, 0, 1), 1, u"",
			kTrayPaused, u"Full image backup running. Indexing. ", true, 60000},
		{"no percent text", Reply(u"R_INCR", u""), Counters(5, 0, 1), 0, u"",
			kTrayRunning, u"Resumed incremental file backup running. ", true, 10000},
		{"no server although recent", Reply(u"", u"", u" ", false), Counters(5, 0, 1), 0, u"",
			kTrayNoServer, u"", true, 60000},
		{"no server and not recent", Reply(u"", u"", u" ", false), Counters(0, 0, -300000), 0, u"",
			kTrayNoServer, u"No current backup. ", true, 60000},
		{"done without server", Reply(u"DONE", u"", u" ", false), Counters(5, 0, 1), 3, u"",
			kTrayNoServer, u"", true, 60000},
		{"nothing changed: icon and timer left alone", Reply(u"INCRI", u"3"), Counters(5, 0, 1), 1,
			u"Incremental image backup running. 3% done. ", kTrayRunning, u"Incremental image backup running. 3% done. ", false, 0},
		{"unknown job word counts as idle", Reply(u"SOMETHING"), Counters(5, 0, 1), 0, u"",
			kTrayOk, u"", false, 0},
		{"backend back after failed polls: icon set again", Reply(u""), Counters(5, 0, 1), kTrayNoBackend,
			u"Cannot connect to backup server", kTrayOk, u"", true, 60000},
		{"backend back while a job runs", Reply(u"FULL", u"7"), Counters(5, 0, 1), kTrayNoBackend,
			u"Cannot connect to backup server", kTrayRunning, u"Full file backup running. 7% done. ", true, 10000},
	};
	for (const DeriveCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The fifth argument says the interval was already fetched; the last is the function that
		// turns each English text into the shown one.
		const PollOutcome out = DerivePoll(&c.reply, c.counters, c.previousState, c.previousTooltip, true, UntranslatedText);
		EXPECT_TRUE(out.replyUsed);
		EXPECT_EQ(c.state, out.state);
		EXPECT_EQ(c.tooltip, out.tooltip);
		EXPECT_EQ(c.setIcon, out.setIcon);
		EXPECT_EQ(c.periodMs, out.periodMs);
	}
}

TEST(TrayStateTest, DoneRecordsTheRunningTimeCounter)
{
	const StatusInfo done = Reply(u"DONE");
	// DONE records the current counter, 120 + 3000 = 3120, as the last backup; an idle reply
	// passes the old counter 77 through unchanged.
	const PollOutcome out = DerivePoll(&done, Counters(120, 3000, -300000), 1, u"x", true, UntranslatedText);
	EXPECT_TRUE(out.backupDone);
	EXPECT_EQ(3120, out.lastBackupCounter);
	EXPECT_FALSE(out.backupRunning);

	const StatusInfo idle = Reply(u"");
	const PollOutcome later = DerivePoll(&idle, Counters(120, 3000, 77), 0, u"", true, UntranslatedText);
	EXPECT_FALSE(later.backupDone);
	EXPECT_EQ(77, later.lastBackupCounter);
}

TEST(TrayStateTest, ThreeFailedPollsSetTheIconOnce)
{
	int state = kTrayRunning;
	std::u16string tooltip = u"Full file backup running. ";
	int iconSets = 0;
	for (int i = 0; i < 3; ++i)
	{
		// A null reply stands for a failed poll: the reply is not used, the timer stays, and no
		// interval fetch or new-server balloon is asked for; state and tooltip are carried into
		// the next call as the tray itself would.
		const PollOutcome out = DerivePoll(nullptr, Counters(i, 0, 1), state, tooltip, false, UntranslatedText);
		EXPECT_FALSE(out.replyUsed);
		EXPECT_EQ(0, out.periodMs);
		EXPECT_FALSE(out.fetchInterval);
		EXPECT_FALSE(out.newServerBalloon);
		iconSets += out.setIcon ? 1 : 0;
		state = out.state;
		tooltip = out.tooltip;
	}
	// Over three failed polls the icon is set exactly once, ending in the no-backend state with
	// the connection message.
	EXPECT_EQ(1, iconSets);
	EXPECT_EQ(kTrayNoBackend, state);
	EXPECT_EQ(u"Cannot connect to backup server", tooltip);
}

TEST(TrayStateTest, IntervalIsFetchedOnlyInStatesBelowThreeUntilFetched)
{
	const StatusInfo idle = Reply(u"");
	const StatusInfo running = Reply(u"INCR", u"-1");
	const StatusInfo noServer = Reply(u"", u"", u" ", false);
	// With the interval not yet fetched, a fetch is asked for when the counters alone give a state
	// below three, before the running job or the missing server refines it; the never-backed-up
	// counters give the no-recent state and no fetch, and once fetched no fetch is asked for.
	EXPECT_TRUE(DerivePoll(&idle, Counters(5, 0, 1), 0, u"", false, UntranslatedText).fetchInterval);
	EXPECT_TRUE(DerivePoll(&running, Counters(5, 0, 1), 0, u"", false, UntranslatedText).fetchInterval);  // decided before "indexing"
	EXPECT_TRUE(DerivePoll(&noServer, Counters(5, 0, 1), 0, u"", false, UntranslatedText).fetchInterval);  // decided before "no server"
	EXPECT_FALSE(DerivePoll(&idle, Counters(0, 0, -300000), 0, u"", false, UntranslatedText).fetchInterval);  // state 6
	EXPECT_FALSE(DerivePoll(&idle, Counters(5, 0, 1), 0, u"", true, UntranslatedText).fetchInterval);
}

TEST(TrayStateTest, ReplyValuesPassThrough)
{
	StatusInfo r = Reply(u"FULL", u"10", u" ", true, true);
	r.capa = 0x41;
	r.new_ident = "abc";
	r.server_url = u"http://server:55414/";
	// capa, new_ident and server_url pass through unchanged, and a non-empty new_ident raises the
	// new-server balloon.
	const PollOutcome out = DerivePoll(&r, Counters(5, 0, 1), 0, u"", true, UntranslatedText);
	EXPECT_EQ(0x41, out.capabilities);
	EXPECT_TRUE(out.paused);
	EXPECT_TRUE(out.backupRunning);
	EXPECT_TRUE(out.newServerBalloon);
	EXPECT_EQ("abc", out.newServerIdent);
	EXPECT_EQ(u"http://server:55414/", out.serverUrl);

	const StatusInfo plain = Reply(u"");
	const PollOutcome none = DerivePoll(&plain, Counters(5, 0, 1), 0, u"", true, UntranslatedText);
	EXPECT_FALSE(none.newServerBalloon);
	EXPECT_EQ(u"", none.serverUrl);
}

TEST(TrayStateTest, IconNamesOfTheStates)
{
	const char16_t* names[] = {u"backup-ok", u"backup-progress", u"backup-bad", u"backup-no-server",
		u"backup-indexing", u"backup-progress-pause", u"backup-no-recent"};
	// States 0 to 6 map to these names in order; any state outside that range gives an empty name.
	for (int state = 0; state < 7; ++state)
		EXPECT_EQ(names[state], TrayIconName(state));
	EXPECT_EQ(u"", TrayIconName(-1));
	EXPECT_EQ(u"", TrayIconName(7));
}

TEST(TrayStateTest, JobAndProgressTexts)
{
	const std::pair<const char16_t*, const char16_t*> jobs[] = {
		{u"INCR", u"Incremental file backup running."},
		{u"FULL", u"Full file backup running."},
		{u"INCRI", u"Incremental image backup running."},
		{u"FULLI", u"Full image backup running."},
		{u"R_INCR", u"Resumed incremental file backup running."},
		{u"R_FULL", u"Resumed full file backup running."},
		{u"DONE", u""},
		{u"incr", u""},
	};
	// Only the six exact uppercase job words produce a text; "DONE" and lowercase words give an
	// empty one.
	for (const auto& j : jobs)
		EXPECT_EQ(j.second, RunningJobText(j.first, UntranslatedText));

	// An empty percent gives no text, "-1" means indexing, and any other value fills "_percent_
	// done." with the number and a trailing blank.
	EXPECT_EQ(u"", ProgressText(u"", UntranslatedText));
	EXPECT_EQ(u"Indexing. ", ProgressText(u"-1", UntranslatedText));
	EXPECT_EQ(u"0% done. ", ProgressText(u"0", UntranslatedText));
	EXPECT_EQ(u"99% done. ", PercentDoneText(u"99", UntranslatedText));
	EXPECT_EQ(u"a-x-b-x", ReplacePlaceholder(u"a-_1_-b-_1_", u"x"));
	// Replacing "_1_" with itself gives "_1_" once, because the inserted text is not searched
	// again.
	EXPECT_EQ(u"_1_", ReplacePlaceholder(u"_1_", u"_1_"));
}

namespace
{
	// A catalogue of a few texts, placeholders placed elsewhere than in English.
	std::u16string German(const char* english)
	{
		// Four texts get German forms, two of them with the placeholder moved; every other text
		// stays English.
		const std::string text = english;
		if (text == "Full file backup running.")
			return u"Volle Dateisicherung l\u00e4uft.";
		if (text == "_percent_ done.")
			return u"Zu _percent_ fertig.";
		if (text == "Last backup on _1_")
			return u"_1_ zuletzt gesichert";
		if (text == "Cannot connect to backup server")
			return u"Keine Verbindung zum Sicherungsserver";
		return UntranslatedText(english);
	}
}

TEST(TrayStateTest, TooltipsComeFromTheGivenCatalogue)
{
	const StatusInfo running = Reply(u"FULL", u"40", u"Mo 10:00 ");
	// Each piece is translated before its value is filled in, so "_1_ zuletzt gesichert" puts the
	// date first, after its trailing blank has been cut.
	EXPECT_EQ(u"Volle Dateisicherung l\u00e4uft. Zu 40% fertig. Mo 10:00 zuletzt gesichert",
		DerivePoll(&running, Counters(5, 0, 1), 0, u"", true, German).tooltip);
	// A failed poll's connection message also comes from the given catalogue.
	EXPECT_EQ(u"Keine Verbindung zum Sicherungsserver", DerivePoll(nullptr, Counters(5, 0, 1), 0, u"", true, German).tooltip);
}
