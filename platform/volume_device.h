// Opening a volume's device by its Windows device name "\\.\X:" to learn
// whether the drive letter X names a volume. Letters come from the volume
// namespace of platform/volumes.h (mount table and letter map, with their
// fixture overrides). Safe from any thread; nothing is logged.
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

	// deviceName: "\\.\" + one letter + ":" (either case). The device node is
	// opened read-only without blocking and closed at once.
	VolumeOpenResult OpenVolumeDevice(const std::string& deviceName);
}
