/*
 * Runs the tray's periodic poll and acts on its outcome. Notify refuses to start while
 * tray_.timerBusy or exchangeBusy is set, then goes in order: reaps ended children, opens the
 * state files, checks for an update, writes the elapsed session time, and asks the backend for
 * "STATUS". DerivePoll turns that reply (or its absence) and the counters into a PollOutcome.
 * TakeReply stores what the reply tells only when the outcome used it; ShowState always applies
 * the state, and balloons follow last.
 */
#include "gui/my_timer.h"

#include <wx/bmpbndl.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "common/string_util.h"
#include "gui/backend_client.h"
#include "gui/backend_connection.h"
#include "gui/core/state_files.h"
#include "gui/core/tray_helpers.h"
#include "gui/tray_application.h"
#include "gui/tray_icon.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"
#include "platform/process_spawn.h"

namespace
{
	const int kUpdateCheckSeconds = 600;
	const int kUpdateBalloonMs = 30000;
	const int kNewServerBalloonMs = 180000;
}

void MyTimer::Notify()
{
	if (tray_.timerBusy || exchangeBusy)
		return;
	tray_.timerBusy = true;
	// Programs the menu started and that have ended since.
	platform::ReapSpawnedChildren();

	const StateFiles files = OpenStateFiles();
	// The counters are read from the state files only while passedTime is still 0.
	if (tray_.passedTime == 0)
		LoadCounters(files, &tray_.passedTime, &tray_.lastBackupCounter, &tray_.incrInterval);
	const long now = CheckForUpdate();
	// Seconds since the first poll, because sessionStart_ is set once in OpenStateFiles.
	const int elapsed = static_cast<int>(now - sessionStart_);
	files.Write(kPassedTimeNewFile, IntToString(elapsed));

	const StatusInfo status = GetStatus(tray_.clock);
	// Read right after GetStatus, before TakeReply's GetIncrInterval can run a second exchange and
	// change the flag.
	const bool failed = lastExchangeFailed;

	PollCounters counters;
	counters.elapsed = elapsed;
	counters.passedTime = tray_.passedTime;
	counters.lastBackupCounter = tray_.lastBackupCounter;
	counters.incrInterval = tray_.incrInterval;
	// A failed exchange hands DerivePoll no reply at all, so it judges from the counters and
	// previous state alone.
	const PollOutcome out = DerivePoll(failed ? nullptr : &status, counters, tray_.trayState, tray_.tooltipText,
		tray_.intervalFetched, TranslateText);

	if (out.replyUsed)
		TakeReply(out, files);
	ShowState(out);
	if (out.replyUsed)
	{
		if (out.newServerBalloon)
			AnnounceNewServer(out.newServerIdent);
		tray_.serverUrl = out.serverUrl;
	}
	tray_.timerBusy = false;
}

StateFiles MyTimer::OpenStateFiles()
{
	if (!started_)
	{
		stateDir_ = WideToUtf8(FromWxString(wxStandardPaths::Get().GetUserDataDir()));
		sessionStart_ = wxGetLocalTime();
		lastUpdateCheck_ = sessionStart_;
		started_ = true;
	}
	const StateFiles files(stateDir_);
	files.EnsureDirectory();
	return files;
}

long MyTimer::CheckForUpdate()
{
	long now = wxGetLocalTime();
	// lastUpdateCheck_ starts at the first poll, so the first check comes more than ten minutes
	// after it; once the balloon is shown no further check runs.
	if (now - lastUpdateCheck_ <= kUpdateCheckSeconds || updateNotified)
		return now;
	if (NewerVersionAvailable() && tray_.trayIcon != nullptr)
	{
		tray_.trayIcon->balloonAction = kBalloonUpdate;
		tray_.trayIcon->ShowBalloon(TranslateText("Wendro: Update available"),
			TranslateText("A new version of Wendro is available. Please click here to install it now."),
			kUpdateBalloonMs);
		updateNotified = true;
	}
	// The time is read again after the check so the next ten minutes count from its end.
	now = wxGetLocalTime();
	lastUpdateCheck_ = now;
	return now;
}

void MyTimer::TakeReply(const PollOutcome& out, const StateFiles& files)
{
	capabilities = out.capabilities;
	if (out.backupDone)
	{
		files.Write(kLastBackupFile, IntToString(out.lastBackupCounter));
		tray_.lastBackupCounter = out.lastBackupCounter;
	}
	tray_.backupRunning = out.backupRunning;
	if (out.fetchInterval)
	{
		const int interval = GetIncrInterval(tray_.clock);
		// A failed exchange or an interval of 0 leaves intervalFetched false and the stored
		// interval unchanged.
		if (!lastExchangeFailed && interval != 0)
		{
			tray_.intervalFetched = true;
			tray_.incrInterval = interval;
			files.Write(kIncrIntervalFile, UnsignedToString(static_cast<unsigned>(interval)));
		}
	}
	tray_.paused = out.paused;
}

void MyTimer::ShowState(const PollOutcome& out)
{
	tray_.trayState = out.state;
	tray_.tooltipText = out.tooltip;
	if (out.setIcon && tray_.trayIcon != nullptr)
		tray_.trayIcon->SetIcon(LoadIconFile(TrayIconName(tray_.trayState)), ToWxString(tray_.tooltipText));
	// A period of 0 keeps the timer as it runs; any other value restarts it with that period.
	if (out.periodMs != 0)
		Start(out.periodMs);
}

void MyTimer::AnnounceNewServer(const std::string& ident)
{
	if (tray_.trayIcon == nullptr)
		return;
	// The action and ident are set on the icon before the balloon appears, so a click on it finds
	// them.
	tray_.trayIcon->balloonAction = kBalloonNewServer;
	tray_.trayIcon->newServerIdent = ident;
	tray_.trayIcon->ShowBalloon(TranslateText("Wendro: New server"),
		TranslateText("A new backup server has been found. Click here to use it"), kNewServerBalloonMs);
}
