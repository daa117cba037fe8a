/*
 * Lists the tray's right-click menu as entries in display order, chosen from the capability mask c
 * and three state flags. Each group of items gets a trailing separator only when at least one of
 * its items was added, so a group the mask hides leaves no doubled separator.
 */
#include "gui/core/tray_menu.h"

#include <cstddef>

namespace
{
	// help may stay null, which the entry keeps to mean an empty help text.
	TrayMenuEntry Item(int id, const char* label, const char* help = nullptr)
	{
		TrayMenuEntry e;
		e.id = id;
		e.label = label;
		e.help = help;
		return e;
	}
}

std::vector<TrayMenuEntry> TrayMenuEntries(int c, bool hasServerUrl, bool backupRunning, bool paused)
{
	std::vector<TrayMenuEntry> menu;
	if (hasServerUrl)
	{
		menu.push_back(Item(kMenuWebInterface, "Access Wendro", "Access your Wendro web interface"));
		menu.push_back(TrayMenuEntry());
	}

	const std::size_t beforeBackups = menu.size();
	if (!(c & kCapaNoFileBackups))
	{
		if (!(c & kCapaNoFullFile))
			menu.push_back(Item(kMenuFullFileBackup, "Do full file backup", "Do a full file backup now"));
		if (!(c & kCapaNoIncrFile))
			menu.push_back(Item(kMenuIncrFileBackup, "Do incremental file backup", "Do a incremental file backup now"));
	}
	// Image items need both image bits clear.
	if (!(c & kCapaNoImageBackups) && !(c & kCapaNoImages))
	{
		if (!(c & kCapaNoFullImage))
			menu.push_back(Item(kMenuFullImageBackup, "Do full image backup", "Do a full image backup now"));
		if (!(c & kCapaNoIncrImage))
			menu.push_back(Item(kMenuIncrImageBackup, "Do incremental image backup", "Do a incremental image backup now"));
	}
	// Example: c = 0, no server URL and idle gives four backup items, separator, three window
	// items, separator, Infos, Status, Exit: twelve entries.
	if (menu.size() > beforeBackups)
		menu.push_back(TrayMenuEntry());

	const std::size_t beforeWindows = menu.size();
	if (!(c & kCapaNoSettings))
		menu.push_back(Item(kMenuSettings, "Settings"));
	if (!(c & kCapaNoBackupPaths))
		menu.push_back(Item(kMenuBackupPaths, "Add/Remove backup paths"));
	if (!(c & kCapaNoLogs))
		menu.push_back(Item(kMenuLogs, "Logs"));
	if (menu.size() > beforeWindows)
		menu.push_back(TrayMenuEntry());

	menu.push_back(Item(kMenuInfos, "Infos"));
	if (backupRunning)
	{
		// Continue is offered whenever paused, even with kCapaNoPause set; Pause only when not
		// paused and the mask allows it.
		if (paused)
			menu.push_back(Item(kMenuContinue, "Continue"));
		else if (!(c & kCapaNoPause))
			menu.push_back(Item(kMenuPause, "Pause"));
	}
	menu.push_back(Item(kMenuStatus, "Status"));
	if (!(c & kCapaNoExit))
		menu.push_back(Item(kMenuExit, "Exit"));
	return menu;
}
