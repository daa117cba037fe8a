// One function per window the tray program opens. The modal ones (argument
// modes) make the window the application's top window, run it modally and
// destroy it; one of each kind runs across all processes of the desktop user
// (platform/single_instance.h): a second start raises the open window and
// returns without one. Info and Status show themselves and live on their own,
// one of each kind at a time (gui/open_windows.h).
// The windows' backend exchanges wait on the clock they are handed (the
// tray's for those opened from it). GUI thread only.
#pragma once

namespace platform
{
	class Clock;
}

struct TrayApplication;

void RunSettingsWindow(platform::Clock& clock);
void RunConfigPathWindow(platform::Clock& clock);
void RunLogsWindow(platform::Clock& clock);
// Shows the wizard's first page going forward, focuses and raises it, then
// runs it modally.
void RunSetupWizard(platform::Clock& clock);
// The default setup without any window.
void RunApplyDefaultSetup(platform::Clock& clock);
// The windows of this kind open in tray (TrayApplication::windows); the
// information window reads tray while it is built.
void OpenInfoWindow(TrayApplication& tray);
void OpenStatusWindow(TrayApplication& tray);
