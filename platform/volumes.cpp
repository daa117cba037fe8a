/*
 * Builds a Windows-style volume view from the Linux mount table. ListMountedVolumes parses each
 * mountinfo line, keeps mounts whose source is under /dev/, merges mounts of one major:minor into
 * one volume, then AssignLetters gives out drive letters. Each lookup by name, letter, root or
 * device path lists the volumes afresh and searches that list, so nothing is kept between calls.
 * Errors are Windows numbers 2 and 5, or errno when the table cannot be opened.
 */
#include "platform/volumes.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace platform
{
	namespace
	{
		std::string FromEnvironment(const char* name, const char* fallback)
		{
			const char* value = getenv(name);
			return value != nullptr && *value != '\0' ? value : fallback;
		}

		// Mount table fields escape blank, tab, line feed and backslash as \ooo.
		std::string DecodeOctalEscapes(const std::string& field)
		{
			std::string out;
			for (size_t i = 0; i < field.size(); ++i)
			{
				// Only a backslash with three octal digits, the first 0 to 3 so it fits a byte, is
				// decoded: "\040" is 4*8+0 = 32, a blank. Other backslashes are copied as they
				// are.
				if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
					field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7')
				{
					out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
					i += 3;
				}
				else
					out += field[i];
			}
			return out;
		}

		std::map<std::string, char> ReadLetterMap()
		{
			// mount point -> letter, 0 for "no letter"
			std::map<std::string, char> map;
			// A missing file leaves the stream failed, so no line is read and the map stays empty.
			std::ifstream in(FromEnvironment("WENDRO_DRIVE_LETTERS", "/etc/wendro/drive-letters"));
			std::string line;
			while (std::getline(in, line))
			{
				if (!line.empty() && line.back() == '\r')
					line.pop_back();
				if (line.empty() || line[0] == '#')
					continue;
				// The last '=' splits the line, so a mount point that contains '=' still parses;
				// an empty mount point is skipped.
				const size_t eq = line.rfind('=');
				if (eq == std::string::npos || eq == 0)
					continue;
				const std::string letter = line.substr(eq + 1);
				char value = 0;
				// One letter is upper-cased by clearing bit 0x20 ('e' to 'E'); "-" gives 0, no
				// letter; anything else skips the line.
				if (letter.size() == 1 && ((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z')))
					value = static_cast<char>(letter[0] & ~0x20);
				else if (letter != "-")
					continue;
				// emplace keeps the first line for a mount point; later ones are ignored.
				map.emplace(line.substr(0, eq), value);
			}
			return map;
		}

		// Three passes, each over volumes the earlier ones left undecided: the letter map, then C
		// for "/", then D onward.
		void AssignLetters(std::vector<MountedVolume>& volumes)
		{
			const std::map<std::string, char> map = ReadLetterMap();
			std::set<char> taken;
			std::vector<bool> decided(volumes.size(), false);
			for (size_t v = 0; v < volumes.size(); ++v)
			{
				for (const std::string& point : volumes[v].mountPoints)
				{
					auto it = map.find(point);
					if (it == map.end())
						continue;
					// A volume in the map is decided even when it ends with no letter ("-", or a
					// letter already taken), which keeps it out of the later passes.
					decided[v] = true;
					if (it->second != 0 && taken.insert(it->second).second)
						volumes[v].letter = it->second;
					// Only the first of its mount points found in the map counts.
					break;
				}
			}
			for (size_t v = 0; v < volumes.size(); ++v)
			{
				if (decided[v])
					continue;
				for (const std::string& point : volumes[v].mountPoints)
				{
					// C goes to the "/" volume only when the map did not hand out C.
					if (point == "/" && taken.insert('C').second)
					{
						volumes[v].letter = 'C';
						decided[v] = true;
					}
				}
			}
			// Letters follow list order, skipping taken ones: if the map took D, the next volume
			// gets E. Past Z the rest keep 0.
			char next = 'D';
			for (size_t v = 0; v < volumes.size(); ++v)
			{
				if (decided[v])
					continue;
				while (next <= 'Z' && taken.count(next) != 0)
					++next;
				if (next > 'Z')
					break;
				volumes[v].letter = next;
				taken.insert(next);
			}
		}

		// "\\.\E:" or "E:\" -> 'E'; 0 when it is neither.
		char LetterOf(const std::string& path, const std::string& prefix, const std::string& suffix)
		{
			// The length must be prefix, one character and suffix exactly; with prefix "" and
			// suffix ":\", "e:\" gives 'E'.
			if (path.size() != prefix.size() + 1 + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
				path.compare(prefix.size() + 1, std::string::npos, suffix) != 0)
				return 0;
			const char c = path[prefix.size()];
			if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
				return static_cast<char>(c & ~0x20);
			return 0;
		}

		// The first volume match accepts wins; an unreadable table passes its error on, no match
		// gives 2.
		bool FindVolume(bool (*match)(const MountedVolume&, const std::string&), const std::string& key,
			MountedVolume* found, int* error)
		{
			std::vector<MountedVolume> volumes;
			if (!ListMountedVolumes(&volumes, error))
				return false;
			for (const MountedVolume& volume : volumes)
			{
				if (match(volume, key))
				{
					*found = volume;
					return true;
				}
			}
			*error = kErrorFileNotFound;
			return false;
		}

		bool IsNtfsName(const std::string& fs)
		{
			return fs == "ntfs" || fs == "ntfs3" || fs == "ntfs-3g" || fs == "fuseblk.ntfs-3g" || fs == "fuse.ntfs-3g";
		}

		bool IsUsbHostComponent(const std::string& component)
		{
			// "usb" with one or more digits and nothing else: "usb1" passes, "usb" and "usb1-2"
			// fail.
			if (component.size() < 4 || component.compare(0, 3, "usb") != 0)
				return false;
			for (size_t i = 3; i < component.size(); ++i)
			{
				if (component[i] < '0' || component[i] > '9')
					return false;
			}
			return true;
		}
	}

	bool ListMountedVolumes(std::vector<MountedVolume>* volumes, int* error)
	{
		std::ifstream in(FromEnvironment("WENDRO_MOUNTINFO", "/proc/self/mountinfo"));
		if (!in)
		{
			*error = errno != 0 ? errno : kErrorFileNotFound;
			return false;
		}
		// The list is cleared only after the open worked, so a failure leaves the caller's list as
		// it was.
		volumes->clear();
		std::map<std::string, size_t> byDevice;  // "major:minor" -> index
		std::string line;
		while (std::getline(in, line))
		{
			std::istringstream fields(line);
			std::string id, parent, majorMinor, root, mountPoint, options, field;
			if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options))
				continue;
			// Optional fields run up to "-", then come the file system and source; a line without
			// "-" is skipped.
			while (fields >> field && field != "-")
			{
			}
			std::string fileSystem, source;
			if (field != "-" || !(fields >> fileSystem >> source))
				continue;
			source = DecodeOctalEscapes(source);
			if (source.compare(0, 5, "/dev/") != 0)
				continue;
			const size_t colon = majorMinor.find(':');
			if (colon == std::string::npos)
				continue;
			mountPoint = DecodeOctalEscapes(mountPoint);
			// A second mount of the same major:minor only adds its mount point; name, device and
			// file system come from the first line, e.g. "8:1" names "\\?\Volume{8:1}\".
			auto it = byDevice.find(majorMinor);
			if (it == byDevice.end())
			{
				MountedVolume volume;
				volume.name = "\\\\?\\Volume{" + majorMinor + "}\\";
				volume.device = source;
				// strtoul stops at the colon, so "8:1" gives major 8; the minor is read after the
				// colon.
				volume.major = static_cast<unsigned>(strtoul(majorMinor.c_str(), nullptr, 10));
				volume.minor = static_cast<unsigned>(strtoul(majorMinor.c_str() + colon + 1, nullptr, 10));
				volume.fileSystem = DecodeOctalEscapes(fileSystem);
				it = byDevice.emplace(majorMinor, volumes->size()).first;
				volumes->push_back(volume);
			}
			std::vector<std::string>& points = (*volumes)[it->second].mountPoints;
			bool known = false;
			for (const std::string& p : points)
				known = known || p == mountPoint;
			if (!known)
				points.push_back(mountPoint);
		}
		AssignLetters(*volumes);
		return true;
	}

	bool VolumeDeviceOfName(const std::string& name, std::string* device, int* error)
	{
		MountedVolume volume;
		// The key comes without "\\?\" and the final "\", so both are put back: "Volume{8:1}"
		// matches "\\?\Volume{8:1}\".
		if (!FindVolume([](const MountedVolume& v, const std::string& key) {
				return v.name == "\\\\?\\" + key + "\\";
			}, name, &volume, error))
			return false;
		*device = volume.device;
		return true;
	}

	bool VolumePathNames(const std::string& volumeName, std::vector<std::string>* paths, int* error)
	{
		MountedVolume volume;
		if (!FindVolume([](const MountedVolume& v, const std::string& key) { return v.name == key; }, volumeName,
				&volume, error))
			return false;
		paths->clear();
		if (volume.letter != 0)
			paths->push_back(std::string(1, volume.letter) + ":\\");
		for (const std::string& point : volume.mountPoints)
		{
			// "/" gets no path of its own; its volume is reached through its letter.
			if (point != "/")
				paths->push_back(point + "/");
		}
		return true;
	}

	bool VolumeFileSystemName(const std::string& root, std::string* name, int* error)
	{
		const char letter = LetterOf(root, "", ":\\");
		MountedVolume volume;
		if (letter == 0 || !VolumeForLetter(letter, &volume))
		{
			*error = kErrorFileNotFound;
			return false;
		}
		*name = IsNtfsName(volume.fileSystem) ? "NTFS" : volume.fileSystem;
		return true;
	}

	bool IsInstallationFileSystem(const std::string& fileSystem)
	{
		// Lower-cased first by setting bit 0x20 on A to Z, so "EXT4" and "NTFS" match the entries.
		static const char* const kCounted[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "zfs", "bcachefs"};
		std::string lower = fileSystem;
		for (char& c : lower)
			c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
		if (IsNtfsName(lower))
			return true;
		for (const char* name : kCounted)
		{
			if (lower == name)
				return true;
		}
		return false;
	}

	bool VolumeIsOnUsb(const std::string& devicePath, bool* usb, int* error)
	{
		const char letter = LetterOf(devicePath, "\\\\.\\", ":");
		MountedVolume volume;
		if (letter == 0 || !VolumeForLetter(letter, &volume))
		{
			*error = kErrorFileNotFound;
			return false;
		}
		const std::string sys = FromEnvironment("WENDRO_SYSFS_ROOT", "/sys");
		// realpath follows the link /dev/block/<major>:<minor> under the sysfs root to the
		// device's place in the tree.
		const std::string entry = sys + "/dev/block/" + std::to_string(volume.major) + ":" + std::to_string(volume.minor);
		char resolved[PATH_MAX];
		if (realpath(entry.c_str(), resolved) == nullptr)
		{
			*error = errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound;
			return false;
		}
		std::string path = resolved;
		char resolvedSys[PATH_MAX];
		// The resolved sysfs root is cut off the front so its own path components cannot count as
		// a USB host; when it cannot be resolved the whole path is searched.
		if (realpath(sys.c_str(), resolvedSys) != nullptr && path.compare(0, strlen(resolvedSys), resolvedSys) == 0)
			path.erase(0, strlen(resolvedSys));
		*usb = false;
		std::istringstream components(path);
		std::string component;
		while (std::getline(components, component, '/'))
			*usb = *usb || IsUsbHostComponent(component);
		return true;
	}

	bool VolumeForLetter(char letter, MountedVolume* volume)
	{
		// Letters are stored upper-case, so either case matches; 0 never matches, since unlettered
		// volumes are skipped.
		const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter & ~0x20) : letter;
		std::vector<MountedVolume> volumes;
		int error = 0;
		if (!ListMountedVolumes(&volumes, &error))
			return false;
		for (const MountedVolume& v : volumes)
		{
			if (v.letter != 0 && v.letter == upper)
			{
				*volume = v;
				return true;
			}
		}
		return false;
	}
}
