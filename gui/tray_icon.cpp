#include "gui/tray_icon.h"

#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "gui/backend_client.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/my_timer.h"
#include "gui/program_start.h"
#include "gui/core/tray_menu.h"
#include "gui/tray_application.h"
#include "gui/tray_state.h"
#include "gui/window_launcher.h"
#include "gui/wx_text.h"

namespace
{
	const int kBackupStartPollMs = 1000;

	void ShowBox(const char* english, long style)
	{
		ShowMessage(TranslateLabel(english), style);
	}
}

TrayIcon::TrayIcon(TrayApplication& tray)
	: tray_(tray)
{
	Bind(wxEVT_TASKBAR_BALLOON_CLICK, &TrayIcon::OnBalloonClick, this);
#ifdef __WXGTK__
	// The GTK status icon reports a whole left click as one "activate", which
	// the toolkit delivers as LEFT_DOWN only.
	Bind(wxEVT_TASKBAR_LEFT_DOWN, &TrayIcon::OnLeftUp, this);
#else
	Bind(wxEVT_TASKBAR_LEFT_UP, &TrayIcon::OnLeftUp, this);
#endif
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::PollNow()
{
	if (tray_.poller != nullptr)
		tray_.poller->Notify();
}

wxMenu* TrayIcon::CreatePopupMenu()
{
	const int mask = tray_.poller != nullptr ? tray_.poller->capabilities : 0;
	wxMenu* menu = new wxMenu();
	for (const TrayMenuEntry& e : TrayMenuEntries(mask, !tray_.serverUrl.empty(), tray_.backupRunning, tray_.paused))
	{
		if (e.IsSeparator())
			menu->AppendSeparator();
		else
			menu->Append(e.id, ToWxString(TranslateText(e.label)),
				e.help != nullptr ? ToWxString(TranslateText(e.help)) : wxString());
	}
	menu->Bind(wxEVT_MENU, &TrayIcon::OnMenu, this);
	return menu;
}

void TrayIcon::StartBackup(bool image, bool full)
{
	const int r = image ? StartImageBackup(full, tray_.clock) : StartFileBackup(full, tray_.clock);
	if (r == 1)
	{
		// trayState and tooltipText stay, so the next poll that sees a change
		// sets the icon and the period again.
		SetIcon(LoadIconFile(u"backup-progress"), ToWxString(TranslateText("Waiting for server...")));
		if (tray_.poller != nullptr)
			tray_.poller->Start(kBackupStartPollMs);
	}
	else if (r == 2)
		ShowBox("A backup is already running. Could not start another one.",
			image ? wxICON_EXCLAMATION : wxOK | wxCENTRE | wxICON_EXCLAMATION);
	else
		ShowBox("Could not start backup, because no backup server was found.",
			image ? wxICON_ERROR : wxOK | wxCENTRE | wxICON_ERROR);
}

void TrayIcon::OnMenu(wxCommandEvent& event)
{
	switch (event.GetId())
	{
	case kMenuExit:
		// Backups stay paused while the tray program is away.
		if (!tray_.paused)
			SetPause(true, tray_.clock);
		wxExit();
		break;
	case kMenuBackupPaths:
		RunSelf("paths", std::string());
		break;
	case kMenuSettings:
		RunSelf("settings", std::string());
		break;
	case kMenuLogs:
		RunSelf("logs", std::string());
		break;
	case kMenuFullFileBackup:
	case kMenuIncrFileBackup:
		StartBackup(false, event.GetId() == kMenuFullFileBackup);
		break;
	case kMenuFullImageBackup:
	case kMenuIncrImageBackup:
		StartBackup(true, event.GetId() == kMenuFullImageBackup);
		break;
	case kMenuPause:
		if (SetPause(true, tray_.clock))
		{
			tray_.paused = true;
			PollNow();
		}
		else
			ShowBox("Pausing failed: No connection to backup server.", wxICON_ERROR);
		break;
	case kMenuContinue:
		if (SetPause(false, tray_.clock))
		{
			tray_.paused = false;
			PollNow();
		}
		else
			ShowBox("Continuing failed: No connection to backup server.", wxICON_ERROR);
		break;
	case kMenuInfos:
		OpenInfoWindow(tray_);
		break;
	case kMenuStatus:
		OpenStatusWindow(tray_);
		break;
	case kMenuWebInterface:
		if (!tray_.serverUrl.empty())
			OpenInBrowser(tray_.serverUrl);
		else
			ShowBox("Cannot access backup server. Backup server url is currently unknown.", wxICON_ERROR);
		break;
	default:
		break;
	}
}

void TrayIcon::OnLeftUp(wxTaskBarIconEvent&)
{
	OpenStatusWindow(tray_);
}

void TrayIcon::OnBalloonClick(wxTaskBarIconEvent&)
{
	if (balloonAction == kBalloonUpdate)
	{
		StartUpdater();
		if (tray_.poller != nullptr)
			tray_.poller->updateNotified = false;
	}
	else
		RunSelf("newserver", newServerIdent);
}

void TrayIcon::OnNotificationClick(wxCommandEvent&)
{
	wxTaskBarIconEvent click(wxEVT_TASKBAR_BALLOON_CLICK, this);
	OnBalloonClick(click);
}

void TrayIcon::ShowBalloon(const std::u16string& title, const std::u16string& text, int timeoutMs)
{
	const int seconds = (timeoutMs + 999) / 1000;
	if (fallback_)
		fallback_->Close();
	if (notification_)
		notification_->Close();
	notification_ = std::make_unique<wxNotificationMessage>(ToWxString(title), ToWxString(text));
	notification_->SetFlags(wxICON_INFORMATION);
	// The desktop shows the balloon's own icon; without one it has only its
	// theme's information sign, which a bare desktop lacks.
	const wxIcon icon = LoadIconFile(TrayIconName(tray_.trayState));
	if (icon.IsOk())
		notification_->SetIcon(icon);
	// Desktop notifications report a click only through an action, and the
	// toolkit adds none of its own: one action makes the balloon clickable.
	notification_->AddAction(wxID_OK, ToWxString(TranslateText("OK")));
	notification_->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &TrayIcon::OnNotificationClick, this);
	notification_->Bind(wxEVT_NOTIFICATION_MESSAGE_ACTION, &TrayIcon::OnNotificationClick, this);
	if (notification_->Show(seconds))
		return;
	// No notification service on the session bus: the toolkit's own window.
	fallback_ = std::make_unique<wxGenericNotificationMessage>(ToWxString(title), ToWxString(text));
	fallback_->SetFlags(wxICON_INFORMATION);
	if (icon.IsOk())
		fallback_->SetIcon(icon);
	fallback_->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, &TrayIcon::OnNotificationClick, this);
	fallback_->Show(seconds);
}
