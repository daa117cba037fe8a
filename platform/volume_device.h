// Opening a volume's device by its Windows device name "\\.\X:" to learn
// whether the drive letter X names a volume. A letter names the block device
// mounted at "/" (C) or one of the further block-device mounts (D, E, ... in
// mount order), read from /proc/self/mountinfo; WENDRO_MOUNTINFO names another
// mountinfo file (tests). Safe from any thread; nothing is logged.
#pragma once

#include <string>

namespace platform
{
	enum class VolumeOpenResult
	{
		Opened,        // the device opened and was closed again
		AccessDenied,  // the device exists but this user may not open it (EACCES/EPERM)
		Failed         // no such letter, malformed name, or any other error
	};

	// deviceName: "\\.\" + one letter + ":" (letters compare case-insensitively).
	VolumeOpenResult OpenVolumeDevice(const std::string& deviceName);

	// The device node that a drive letter names ("/dev/sda1"); "" for none.
	std::string VolumeDeviceOfLetter(char letter);
}
