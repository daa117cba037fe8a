/*
 * Maps a "\\.\X:" name to its drive letter through VolumeForLetter, opens the mounted device node
 * and closes it at once; the open's errno tells denied from failed.
 */
#include "platform/volume_device.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/volumes.h"

namespace platform
{
	VolumeOpenResult OpenVolumeDevice(const std::string& deviceName)
	{
		// Exactly six characters: the four-character prefix, the letter, the colon.
		if (deviceName.size() != 6 || deviceName.compare(0, 4, "\\\\.\\") != 0 || deviceName[5] != ':')
			return VolumeOpenResult::Failed;
		MountedVolume volume;
		if (!VolumeForLetter(deviceName[4], &volume) || volume.device.empty())
			return VolumeOpenResult::Failed;
		const int fd = open(volume.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
		if (fd < 0)
			return errno == EACCES || errno == EPERM ? VolumeOpenResult::AccessDenied : VolumeOpenResult::Failed;
		close(fd);
		return VolumeOpenResult::Opened;
	}
}
