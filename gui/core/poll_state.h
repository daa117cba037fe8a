// The tray state: what the status poller derives from one "STATUS" reply, and
// the small text helpers the tray and the status window share.
//
// DerivePoll is a plain function of its arguments, so every state change is
// testable without a display; MyTimer (gui/my_timer.h) feeds it and carries
// out what it decides. Texts are translated by the Translator the caller
// passes (the tray passes the catalogue's TranslateText, gui/tray_state.h).
// Library wendro_gui_core (no toolkit); safe on any thread the translator is.
#pragma once

#include <string>

#include "gui/core/backend_replies.h"

// The translation of an English text (the text itself when there is none).
using Translator = std::u16string (*)(const char* english);

// TrayState values.
enum TrayStateValue
{
	kTrayOk = 0,          // "backup-ok"
	kTrayRunning = 1,     // "backup-progress"
	kTrayNoBackend = 2,   // "backup-bad"
	kTrayNoServer = 3,    // "backup-no-server"
	kTrayIndexing = 4,    // "backup-indexing"
	kTrayPaused = 5,      // "backup-progress-pause"
	kTrayNoRecent = 6     // "backup-no-recent"
};

// Timer periods the poll chooses.
constexpr int kPeriodRunningMs = 10000;
constexpr int kPeriodIdleMs = 60000;

// The icon name of a TrayState; "" for any other value.
std::u16string TrayIconName(int state);
// Translated text of a running job ("INCR", "FULL", "INCRI", "FULLI",
// "R_INCR", "R_FULL"); "" for any other word.
std::u16string RunningJobText(const std::u16string& job, Translator translate);
// Translation of "_percent_ done." with percent + "%" in place of the
// placeholder, followed by one blank.
std::u16string PercentDoneText(const std::u16string& percent, Translator translate);
// "" for an empty percent, translated "Indexing." + " " for "-1", else
// PercentDoneText(percent).
std::u16string ProgressText(const std::u16string& percent, Translator translate);
// text with every "_1_" replaced by value.
std::u16string ReplacePlaceholder(const std::u16string& text, const std::u16string& value);

// The running-time counters a poll works with, all in seconds.
struct PollCounters
{
	int elapsed = 0;               // now - sessionStart
	int passedTime = 0;            // running time of earlier runs
	int lastBackupCounter = -300000;
	int incrInterval = 7800;
};

// What one poll decides.
struct PollOutcome
{
	int state = kTrayOk;            // the new trayState
	std::u16string tooltip;         // the new tooltipText
	bool setIcon = false;           // set icon of `state` with `tooltip`
	int periodMs = 0;               // restart the timer with this period; 0: leave it
	bool fetchInterval = false;     // ask "GET INCRINTERVALL" now

	// Only when the exchange succeeded (replyUsed): the reply's values.
	bool replyUsed = false;
	int capabilities = 0;
	bool paused = false;            // the tray's `paused`
	bool backupRunning = false;
	std::u16string serverUrl;
	bool backupDone = false;        // write lastBackupCounter to "lastbackuptime.cfg"
	int lastBackupCounter = 0;
	bool newServerBalloon = false;  // show the new-server balloon for newServerIdent
	std::string newServerIdent;
};

// One poll's derivation. reply is null when the exchange failed. The previous
// values are the tray's trayState, tooltipText and intervalFetched
// (gui/tray_application.h) before the poll.
PollOutcome DerivePoll(const StatusInfo* reply, const PollCounters& counters, int previousState,
	const std::u16string& previousTooltip, bool intervalFetched, Translator translate);
