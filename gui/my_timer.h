// The status poller: a toolkit timer that is its own event owner. Each tick
// (and each direct call of Notify) runs one poll: the running-time counter in
// the state files, the update check every ten minutes, "STATUS" from the
// backend, then icon, tooltip, timer period and balloons as DerivePoll
// (gui/core/poll_state.h) decides. Its values live in the TrayApplication it
// is made with, which must outlive it. GUI thread only.
#pragma once

#include <string>

#include <wx/timer.h>

#include "gui/core/state_files.h"

struct PollOutcome;
struct TrayApplication;

class MyTimer : public wxTimer
{
public:
	// tray: read and written by every poll; the icon it shows balloons on is
	// tray.trayIcon (none while null).
	explicit MyTimer(TrayApplication& tray) : tray_(tray) {}
	~MyTimer() override = default;

	// One poll. Returns at once while a poll or any backend exchange runs
	// (a skipped tick is not made up).
	void Notify() override;

	int capabilities = 0;         // capa of the last successful "STATUS" reply
	bool updateNotified = false;  // the update balloon was shown; cleared by its click

private:
	// The steps of a poll, in order. The state files' folder (made when
	// missing), with the session's start taken at the first poll.
	StateFiles OpenStateFiles();
	// The update balloon, every ten minutes until one was shown; returns the
	// time the poll goes on with.
	long CheckForUpdate();
	// What a reply tells beyond the icon: capabilities, a completed backup,
	// the incremental interval (fetched once), paused.
	void TakeReply(const PollOutcome& out, const StateFiles& files);
	// State and tooltip, the icon when they changed, the timer's period.
	void ShowState(const PollOutcome& out);
	void AnnounceNewServer(const std::string& ident);

	TrayApplication& tray_;
	bool started_ = false;        // the values below are taken at the first poll
	std::string stateDir_;        // the user data directory, UTF-8
	long sessionStart_ = 0;       // local time of the first poll, seconds
	long lastUpdateCheck_ = 0;
};
