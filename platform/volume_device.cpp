#include "platform/volume_device.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform
{
	namespace
	{
		// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
		std::string UnescapeMountField(const std::string& field)
		{
			std::string out;
			for (size_t i = 0; i < field.size(); ++i)
			{
				if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
					&& field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7')
				{
					out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
					i += 3;
				}
				else
					out += field[i];
			}
			return out;
		}

		struct Mount
		{
			std::string mountPoint;
			std::string device;
		};

		// Block-device mounts in mount order, one per device (bind mounts of a
		// device already seen are left out).
		std::vector<Mount> BlockDeviceMounts()
		{
			const char* overridePath = std::getenv("WENDRO_MOUNTINFO");
			std::ifstream in(overridePath != nullptr && *overridePath != '\0' ? overridePath : "/proc/self/mountinfo");
			std::vector<Mount> mounts;
			std::string line;
			while (std::getline(in, line))
			{
				std::istringstream fields(line);
				std::vector<std::string> parts;
				std::string part;
				while (fields >> part)
					parts.push_back(part);
				size_t dash = 0;
				while (dash < parts.size() && parts[dash] != "-")
					++dash;
				if (parts.size() < 5 || dash + 2 >= parts.size())
					continue;
				Mount m{UnescapeMountField(parts[4]), UnescapeMountField(parts[dash + 2])};
				if (m.device.compare(0, 5, "/dev/") != 0)
					continue;
				bool seen = false;
				for (const Mount& other : mounts)
					seen = seen || other.device == m.device;
				if (!seen)
					mounts.push_back(m);
			}
			return mounts;
		}
	}

	std::string VolumeDeviceOfLetter(char letter)
	{
		if (letter >= 'a' && letter <= 'z')
			letter = static_cast<char>(letter - 'a' + 'A');
		if (letter < 'C' || letter > 'Z')
			return "";
		const std::vector<Mount> mounts = BlockDeviceMounts();
		char next = 'D';
		for (const Mount& m : mounts)
		{
			const char assigned = m.mountPoint == "/" ? 'C' : next++;
			if (assigned == letter)
				return m.device;
		}
		return "";
	}

	VolumeOpenResult OpenVolumeDevice(const std::string& deviceName)
	{
		if (deviceName.size() != 6 || deviceName.compare(0, 4, "\\\\.\\") != 0 || deviceName[5] != ':')
			return VolumeOpenResult::Failed;
		const std::string device = VolumeDeviceOfLetter(deviceName[4]);
		if (device.empty())
			return VolumeOpenResult::Failed;
		const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
		if (fd < 0)
			return errno == EACCES || errno == EPERM ? VolumeOpenResult::AccessDenied : VolumeOpenResult::Failed;
		close(fd);
		return VolumeOpenResult::Opened;
	}
}
