// The capability mask the backend reports (the "capa" of "STATUS", the
// "capability_bits" of "STATUS DETAIL"): a set bit hides a part of the tray
// program. Bits not named here have no effect.
#pragma once

enum CapabilityBit
{
	kCapaNoSettings = 0x1,       // menu: Settings
	kCapaNoPause = 0x2,          // menu: Pause
	kCapaNoFileBackups = 0x4,    // menu: both file-backup items
	kCapaNoImageBackups = 0x8,   // menu: both image-backup items
	kCapaNoBackupPaths = 0x10,   // menu: Add/Remove backup paths
	kCapaNoLogs = 0x20,          // menu: Logs
	kCapaNoImages = 0x40,        // menu: both image-backup items; the settings window's image part
	kCapaNoIncrImage = 0x80,     // menu: Do incremental image backup
	kCapaNoFullImage = 0x100,    // menu: Do full image backup
	kCapaNoIncrFile = 0x200,     // menu: Do incremental file backup
	kCapaNoFullFile = 0x400,     // menu: Do full file backup
	kCapaNoExit = 0x800          // menu: Exit
};

// Whether a window built for this mask has the image-backup part.
constexpr bool HasImagePart(int capabilities)
{
	return (capabilities & kCapaNoImages) == 0;
}
