// The tray menu's contents as plain data: which items a right click shows for
// a capability mask and the tray's state. TrayIcon::CreatePopupMenu turns the
// list into a toolkit menu. Pure; no toolkit.
#pragma once

#include <vector>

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

// Bits of the capability mask (the "STATUS" reply's capa); a set bit hides.
enum CapabilityBit
{
	kCapaNoSettings = 0x1,
	kCapaNoPause = 0x2,
	kCapaNoFileBackups = 0x4,
	kCapaNoImageBackups = 0x8,
	kCapaNoBackupPaths = 0x10,
	kCapaNoLogs = 0x20,
	kCapaNoImages = 0x40,   // also hides the settings window's image part
	kCapaNoIncrImage = 0x80,
	kCapaNoFullImage = 0x100,
	kCapaNoIncrFile = 0x200,
	kCapaNoFullFile = 0x400,
	kCapaNoExit = 0x800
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
