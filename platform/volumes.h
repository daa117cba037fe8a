// The volume namespace over the mount table: every mounted block device (a
// mount whose source is under /dev/) is one volume, named
// "\\?\Volume{<major>:<minor>}\", with a drive letter: letters the letter map
// gives first, then C for the volume mounted at "/", then D, E, ... for the
// others in mount order, until Z. The letter map is a file of lines
// "<mount point>=<letter>", a letter "-" meaning none ("#" lines skipped).
//
// Inputs, each read afresh on every call (tests point them at fixtures):
//   mount table  $WENDRO_MOUNTINFO, else /proc/self/mountinfo
//   sysfs        $WENDRO_SYSFS_ROOT, else /sys
//   letter map   $WENDRO_DRIVE_LETTERS, else /etc/wendro/drive-letters (missing: no map)
//
// Texts are UTF-8. Errors come back as Windows error numbers where the callers
// print them (2 not found, 5 access denied, 18 no more items), else errno.
// Safe on any thread while the environment does not change.
#pragma once

#include <string>
#include <vector>

namespace platform
{
	struct MountedVolume {
		std::string name;      // "\\?\Volume{8:1}\"
		std::string device;    // the mount source, e.g. "/dev/sda1"
		unsigned major = 0;
		unsigned minor = 0;
		std::string fileSystem;               // as the mount table names it, e.g. "ext4"
		std::vector<std::string> mountPoints;  // in mount order, escapes decoded
		char letter = 0;                      // 'A'..'Z', 0 for none
	};

	constexpr int kErrorFileNotFound = 2;
	constexpr int kErrorAccessDenied = 5;
	constexpr int kErrorNoMoreFiles = 18;

	// Every volume in order of its first mount. False with *error when the
	// mount table cannot be read.
	bool ListMountedVolumes(std::vector<MountedVolume>* volumes, int* error);

	// The device node behind a volume name without its "\\?\" prefix and final
	// "\" ("Volume{8:1}"), as QueryDosDevice answers. False (2) for a name that
	// names no mounted volume.
	bool VolumeDeviceOfName(const std::string& name, std::string* device, int* error);

	// Every path the volume is reachable at: its drive root ("D:\") first when
	// it has a letter, then each mount point other than "/" followed by "/".
	// False (2) for an unknown volume name ("\\?\Volume{8:1}\").
	bool VolumePathNames(const std::string& volumeName, std::vector<std::string>* paths, int* error);

	// The file system of the volume with the drive root ("C:\"): "NTFS" for
	// ntfs, ntfs3 and ntfs-3g mounts, else the mount table's name. False (2) for
	// a root that is no drive letter's.
	bool VolumeFileSystemName(const std::string& root, std::string* name, int* error);

	// Whether a volume of this file system holds what a backup of the machine
	// covers: the file systems a Linux installation lives on (ext2, ext3, ext4,
	// xfs, btrfs, f2fs, jfs, zfs, bcachefs) and NTFS in any of its names ("NTFS"
	// as VolumeFileSystemName answers, ntfs, ntfs3, ntfs-3g); not FAT, exFAT,
	// ISO 9660, squashfs, overlays or pseudo file systems. Case is ignored.
	bool IsInstallationFileSystem(const std::string& fileSystem);

	// Whether the disk behind a device path ("\\.\E:") sits on a USB bus: its
	// sysfs device path runs through a USB host ("usbN"). False when the letter
	// names no volume (2) or its sysfs entry cannot be found (2).
	bool VolumeIsOnUsb(const std::string& devicePath, bool* usb, int* error);

	// The volume with this drive letter (either case); false when none has it.
	bool VolumeForLetter(char letter, MountedVolume* volume);
}
