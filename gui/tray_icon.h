// The notification-area icon: picture and tooltip (set by the poller), the
// menu built anew on every right click, and the balloons. A balloon is a
// desktop notification (wxNotificationMessage over D-Bus); where no
// notification service answers, the toolkit's own notification window shows
// it. Clicking either runs OnBalloonClick. GUI thread only; one per tray
// process, made by start-up and never deleted before the process ends. The
// menu reads the TrayApplication it is made with, which must outlive it.
#pragma once

#include <memory>
#include <string>

#include <wx/notifmsg.h>
#include <wx/generic/notifmsg.h>
#include <wx/taskbar.h>

class wxMenu;
struct TrayApplication;

// Which balloon was shown last.
enum BalloonAction
{
	kBalloonUpdate = 0,
	kBalloonNewServer = 1
};

class TrayIcon : public wxTaskBarIcon
{
public:
	// tray: the menu's values (paused, backupRunning, serverUrl), the poller's
	// capabilities, and the poller a menu action restarts (none while null).
	explicit TrayIcon(TrayApplication& tray);
	~TrayIcon() override;

	// Shows a balloon with the information icon; timeoutMs is rounded to whole
	// seconds. Replaces the balloon shown before.
	void ShowBalloon(const std::u16string& title, const std::u16string& text, int timeoutMs);

	void OnMenu(wxCommandEvent& event);
	void OnLeftUp(wxTaskBarIconEvent& event);
	// 0: StartUpdater, and the poller checks for updates again; any other
	// value: RunSelf("newserver", newServerIdent).
	void OnBalloonClick(wxTaskBarIconEvent& event);

	int balloonAction = kBalloonUpdate;  // set by the poller with each balloon
	std::string newServerIdent;          // identity of the last new-server balloon

protected:
	// A new menu for the current state, owned by the caller (the toolkit).
	wxMenu* CreatePopupMenu() override;

private:
	void OnNotificationClick(wxCommandEvent& event);
	// Starts a backup (file or image, full or incremental) and reports a refusal.
	void StartBackup(bool image, bool full);
	// One poll now, when the poller runs.
	void PollNow();

	TrayApplication& tray_;

	std::unique_ptr<wxNotificationMessage> notification_;
	std::unique_ptr<wxGenericNotificationMessage> fallback_;
};
