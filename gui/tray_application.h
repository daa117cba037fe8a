// The tray process's state in one object: the catalogue code, what the last
// poll derived (the icon's menu reads paused, backupRunning and serverUrl),
// the poller's counters, the open information and status windows, and the
// icon and the poller themselves, and the clock every backend exchange of
// the tray is timed on.
//
// Ownership: MyApp (gui/app.h) holds the one object for the whole process and
// hands it by reference to the parts that read it: the poller and the icon
// (which keep the reference), and the windows opened from the tray (which read
// it while they are built). Nothing else reaches it, and it is not copied, so
// every part sees the same values.
//
// GUI thread only: no member is guarded; the poller writes them inside its
// tick, the icon and the windows read them in their event handlers.
#pragma once

#include <string>

#include "gui/open_windows.h"
#include "platform/clock.h"

class TrayIcon;
class MyTimer;

struct TrayApplication
{
	// clock: what the backend exchanges of the tray, its poller and the
	// windows it opens wait on (the program's is platform::SystemClock).
	explicit TrayApplication(platform::Clock& exchangeClock) : clock(exchangeClock) {}
	TrayApplication(const TrayApplication&) = delete;
	TrayApplication& operator=(const TrayApplication&) = delete;

	platform::Clock& clock;
	std::string languageCode = "en";  // catalogue code chosen at start

	// Set by each poll (gui/core/poll_state.h decides them).
	int trayState = 0;                // TrayState shown by the icon
	std::u16string tooltipText;       // tooltip last set by the poller
	std::u16string serverUrl;         // backup server's web interface; "" while unknown
	bool paused = false;              // backups are paused (the menu's pause also sets it)
	bool backupRunning = false;       // a backup job runs

	// The poller's own bookkeeping.
	bool intervalFetched = false;     // incremental interval fetched once
	bool timerBusy = false;           // a poll is running
	int passedTime = 0;               // seconds of earlier runs, 0 = not loaded
	int lastBackupCounter = -300000;  // counter at the last completed backup
	int incrInterval = 7800;          // incremental interval in seconds

	// The information and status windows open now (one of each kind).
	OpenWindows windows;

	// Made by the tray start-up and never deleted (they live until the process
	// ends); null in the argument modes, where no tray runs.
	TrayIcon* trayIcon = nullptr;
	MyTimer* poller = nullptr;
};
