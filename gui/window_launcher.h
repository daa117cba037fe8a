// One function per window the tray program opens. The modal ones (argument
// modes) make the window the application's top window, run it modally and
// destroy it; Info and Status show themselves and live on their own.
// GUI thread only.
#pragma once

struct TrayApplication;

void RunSettingsWindow();
void RunConfigPathWindow();
void RunLogsWindow();
// Shows the wizard's first page going forward, focuses and raises it, then
// runs it modally.
void RunSetupWizard();
// The default setup without any window.
void RunApplyDefaultSetup();
// The window reads tray while it is built.
void OpenInfoWindow(const TrayApplication& tray);
void OpenStatusWindow();
