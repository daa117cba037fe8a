// The tray menu's contents as plain data: which items a right click shows for
// a capability mask and the tray's state. TrayIcon::CreatePopupMenu turns the
// list into a toolkit menu. Pure (library wendro_gui_core, no toolkit).
#pragma once

#include <vector>

#include "gui/core/capabilities.h"

// Command identifiers of the menu items.
enum TrayMenuId
{
	kMenuExit = 100,
	kMenuBackupPaths = 101,
	kMenuFullFileBackup = 102,
	kMenuIncrFileBackup = 103,
	kMenuSettings = 104,
	kMenuLogs = 105,
	kMenuFullImageBackup = 106,
	kMenuIncrImageBackup = 107,
	kMenuPause = 108,
	kMenuContinue = 109,
	kMenuInfos = 110,
	kMenuStatus = 112,
	kMenuWebInterface = 115
};

// One entry: a command item, or a separator (id 0, no texts).
struct TrayMenuEntry
{
	int id = 0;
	const char* label = nullptr;  // English; translated when the menu is built
	const char* help = nullptr;   // English or null for an empty help text
	bool IsSeparator() const { return id == 0; }
};

// The menu in order. hasServerUrl: serverUrl is not empty.
std::vector<TrayMenuEntry> TrayMenuEntries(int capabilities, bool hasServerUrl, bool backupRunning, bool paused);
