/*
 * Gathers the machine facts the first-use setup needs and writes each failure as one line on
 * standard error instead of failing. Registry entries flow from ReadFilesNotToBackup through
 * ExpandEnvironmentPaths into ExpandExcludesForAllUsers, which rewrites them into patterns and
 * copies the profile-bound ones for each local user. get_all_volumes_list walks the mounted
 * volumes, keeps those with a drive-letter root whose file system qualifies, and caches
 * file-system and USB answers in two process-wide maps that IsUsbVolume also reads. The ";"-joined
 * letters it returns are turned back into roots or mount folders by VolumeLettersToRoots and
 * VolumeLettersToFolders.
 */
#include "gui/core/setup_defaults.h"

#include <iostream>
#include <map>
#include <memory>

#include "common/string_util.h"
#include "gui/core/tray_helpers.h"
#include "platform/env_expand.h"
#include "platform/local_users.h"
#include "platform/registry.h"
#include "platform/volumes.h"

namespace
{
	const char kFilesNotToBackupKey[] = "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";

	// Created by the first get_all_volumes_list, kept to the end of the process.
	// "C:\" -> its file system is one a backup covers
	// (platform::IsInstallationFileSystem).
	std::unique_ptr<std::map<std::u16string, bool>> ntfsAnswers;
	// Null until get_all_volumes_list creates it; until then IsUsbVolume asks the platform on
	// every call and stores nothing.
	std::unique_ptr<std::map<std::u16string, bool>> usbAnswers;   // "\\.\C:" -> on USB

	void ErrorLine(const std::string& text) { std::cerr << text << std::endl; }
	void ErrorLine(const std::u16string& text) { ErrorLine(WideToUtf8(text)); }

	bool StartsWith(const std::u16string& text, const std::u16string& prefix)
	{
		// The size check comes first so the compare position is always inside text; an empty
		// prefix matches any text.
		return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
	}

	bool EndsWith(const std::u16string& text, const std::u16string& suffix)
	{
		// The size check keeps text.size() - suffix.size() from wrapping around below zero.
		return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
	}

	// The registry data's strings: a string value up to its NUL; every
	// non-empty string of a multi-string value.
	void AppendValueEntries(const platform::RegistryValue& value, std::vector<std::u16string>& entries)
	{
		const std::u16string data = Utf8ToWide(value.data);
		if (value.type == platform::kRegSz || value.type == platform::kRegExpandSz)
		{
			// With no NUL in the data, find gives npos and substr keeps the whole string.
			entries.push_back(data.substr(0, data.find(u'\0')));
		}
		else if (value.type == platform::kRegMultiSz)
		{
			size_t start = 0;
			while (start < data.size())
			{
				size_t end = data.find(u'\0', start);
				// A last string without a terminating NUL still counts as an entry.
				if (end == std::u16string::npos)
					end = data.size();
				// Adjacent NULs, such as the double NUL ending a multi-string, give empty pieces
				// that are skipped.
				if (end > start)
					entries.push_back(data.substr(start, end - start));
				// start may land past the end here, which simply ends the loop.
				start = end + 1;
			}
		}
	}
}

std::vector<std::u16string> EnumerateLocalUsers()
{
	std::vector<std::string> names;
	int error = 0;
	// On a failed listing the names read before the error are still returned.
	if (!platform::ListLocalUsers(&names, &error))
		ErrorLine("Error while enumerating users: " + IntToString(error));
	std::vector<std::u16string> users;
	for (const std::string& name : names)
		users.push_back(Utf8ToWide(name));
	return users;
}

namespace
{
	struct UserFolderKind {
		const char* key;
		const char* english;
	};
	const UserFolderKind kUserFolderKinds[] = {
		{"XDG_DOCUMENTS_DIR", "Documents"},
		{"XDG_PICTURES_DIR", "Pictures"},
		{"XDG_MUSIC_DIR", "Music"},
		{"XDG_VIDEOS_DIR", "Videos"},
		{"XDG_DESKTOP_DIR", "Desktop"},
	};

	// folder relative to home, or why it cannot be one of the patterns.
	bool RelativeFolder(const std::string& home, std::string folder, std::string* relative, std::string* why)
	{
		// Trailing slashes are trimmed but a lone "/" is kept, so home "/home/a/" and folder
		// "/home/a/Docs/" compare as "/home/a" and "/home/a/Docs" and give "Docs".
		while (folder.size() > 1 && folder.back() == '/')
			folder.pop_back();
		std::string base = home;
		while (base.size() > 1 && base.back() == '/')
			base.pop_back();
		if (folder == base)
		{
			*why = "it is the home folder itself";
			return false;
		}
		// The folder must start with base followed by "/", so "/home/ab" is not taken as inside
		// "/home/a"; an empty base rejects every folder.
		if (base.empty() || folder.size() <= base.size() + 1 || folder.compare(0, base.size(), base) != 0 ||
			folder[base.size()] != '/')
		{
			*why = "it is not in the user's home folder";
			return false;
		}
		*relative = folder.substr(base.size() + 1);
		// ";" separates the patterns and a line break ends the setting; dot
		// components would climb out of the home the pattern stands for.
		if (relative->find_first_of(";\n\r") != std::string::npos)
		{
			*why = "its name holds a character a pattern list cannot";
			return false;
		}
		std::vector<std::string> parts;
		// The appended "/" makes every component end at a separator, so "a//b" yields an empty
		// part and "Docs/../x" yields "..", and both are rejected.
		SplitPlain(*relative + "/", parts, "/");
		for (const std::string& part : parts)
		{
			if (part.empty() || part == "." || part == "..")
			{
				*why = "its path is not plain";
				return false;
			}
		}
		return true;
	}

	// Linear search keeps the first-seen order, which is the order the names are offered in.
	void AddOnce(std::vector<std::u16string>& names, const std::string& name)
	{
		const std::u16string wide = Utf8ToWide(name);
		for (const std::u16string& known : names)
		{
			if (known == wide)
				return;
		}
		names.push_back(wide);
	}
}

std::vector<std::u16string> UserFolderNames()
{
	std::vector<platform::LocalUser> users;
	int error = 0;
	if (!platform::ListLocalUserAccounts(&users, &error))
		ErrorLine("Error while enumerating users: " + IntToString(error));
	// folders and hasFile run parallel to users, one slot per account.
	std::vector<std::map<std::string, std::string>> folders(users.size());
	std::vector<bool> hasFile(users.size(), false);
	for (size_t u = 0; u < users.size(); ++u)
		hasFile[u] = !users[u].home.empty() && platform::ReadUserFolders(users[u].home, &folders[u]);

	std::vector<std::u16string> names;
	for (const UserFolderKind& kind : kUserFolderKinds)
	{
		// With no users the inner loop never runs, so this is the only place each English name is
		// added.
		if (users.empty())
			AddOnce(names, kind.english);
		for (size_t u = 0; u < users.size(); ++u)
		{
			auto it = folders[u].find(kind.key);
			if (!hasFile[u] || it == folders[u].end())
			{
				AddOnce(names, kind.english);
				continue;
			}
			std::string relative, why;
			if (RelativeFolder(users[u].home, it->second, &relative, &why))
				AddOnce(names, relative);
			else
				ErrorLine("Leaving out the folder " + it->second + " of " + users[u].name + ": " + why);
		}
	}
	return names;
}

std::vector<std::u16string> ReadFilesNotToBackup()
{
	std::vector<std::u16string> entries;
	const std::string root = platform::RegistryRoot();
	// Only used to name the key in error lines.
	const std::string folder = platform::RegistryKey::KeyFolder(root, kFilesNotToBackupKey);
	platform::RegistryKey key;
	if (!key.Open(root, kFilesNotToBackupKey))
	{
		ErrorLine("No list of files not to back up: cannot open the folder " + folder);
		return entries;
	}
	uint32_t count = 0;
	if (!key.QueryInfo(&count))
	{
		ErrorLine("Error listing the files not to back up in " + folder);
		return entries;
	}
	for (uint32_t i = 0; i < count; ++i)
	{
		platform::RegistryValue value;
		// A value that cannot be read ends the walk; the entries gathered before it are returned.
		if (!key.EnumValue(i, &value))
		{
			ErrorLine("Error reading the files not to back up in " + folder);
			return entries;
		}
		AppendValueEntries(value, entries);
	}
	return entries;
}

std::vector<std::u16string> ExpandEnvironmentPaths(const std::vector<std::u16string>& entries)
{
	std::vector<std::u16string> expanded;
	for (const std::u16string& entry : entries)
	{
		std::string text;
		if (platform::ExpandEnvironmentReferences(WideToUtf8(entry), &text))
			expanded.push_back(Utf8ToWide(text));
		else
			ErrorLine(u"Error expanding " + entry);
	}
	return expanded;
}

std::vector<std::u16string> ExpandExcludesForAllUsers(std::vector<std::u16string> entries)
{
	const std::u16string profile = Utf8ToWide(platform::CurrentUserProfile());
	const std::vector<std::u16string> users = EnumerateLocalUsers();

	// n is taken before the loop so the per-user copies appended below are not rewritten or copied
	// again; they come from entries already rewritten.
	const size_t n = entries.size();
	for (size_t i = 0; i < n; ++i)
	{
		// Not a reference: appending below may move the vector's storage.
		std::u16string entry = entries[i];
		// "\Pagefile.sys" becomes ":\Pagefile.sys".
		if (StartsWith(entry, u"\\"))
			entry = u":" + entry;
		const size_t recursive = entry.find(u" /s");
		if (recursive != std::u16string::npos && recursive + 3 == entry.size())
			entry.erase(recursive);
		else
			entry = ReplaceAllWide(u"*", u":", entry);
		entries[i] = entry;

		if (profile.empty() || !StartsWith(entry, profile))
			continue;
		// With profile "/home/a", profiles is "/home" and each user's candidate is "/home/<user>".
		const std::u16string profiles = DirectoryOfPathWide(profile);
		for (const std::u16string& user : users)
		{
			const std::u16string candidate = profiles + u"/" + user;
			if (!platform::IsDirectory(WideToUtf8(candidate)))
				continue;
			// "/home/a/.cache" with user "b" gives "/home/b/.cache"; the current user's own name
			// reproduces the entry and is skipped below.
			const std::u16string copy = candidate + entry.substr(profile.size());
			if (copy != entry)
				entries.push_back(copy);
		}
	}
	return entries;
}

std::u16string VolumeMountPath(const std::u16string& volumeName)
{
	std::vector<std::string> paths;
	int error = 0;
	if (!platform::VolumePathNames(WideToUtf8(volumeName), &paths, &error))
		return std::u16string();
	std::u16string shortest;
	bool found = false;
	for (const std::string& path : paths)
	{
		const std::u16string wide = Utf8ToWide(path);
		// Ties keep the first path listed; {"C:\", "D:\mnt\c\"} gives "C:\".
		if (!found || wide.size() < shortest.size())
		{
			shortest = wide;
			found = true;
		}
	}
	return shortest;
}

bool IsUsbVolume(const std::u16string& devicePath)
{
	if (usbAnswers)
	{
		auto it = usbAnswers->find(devicePath);
		if (it != usbAnswers->end())
			return it->second;
	}
	bool usb = false;
	int error = 0;
	// A failed query answers false without being cached, so the next call asks again.
	if (!platform::VolumeIsOnUsb(WideToUtf8(devicePath), &usb, &error))
		return false;
	if (usbAnswers)
		(*usbAnswers)[devicePath] = usb;
	return usb;
}

std::string get_all_volumes_list(bool skipUsb)
{
	std::vector<platform::MountedVolume> volumes;
	int error = 0;
	if (!platform::ListMountedVolumes(&volumes, &error) || volumes.empty())
		return std::string();
	// Both maps are created once and outlive this call, so later walks answer from memory.
	if (!ntfsAnswers)
		ntfsAnswers.reset(new std::map<std::u16string, bool>);
	if (!usbAnswers)
		usbAnswers.reset(new std::map<std::u16string, bool>);

	std::string letters;
	// Only the root's first unit is kept, narrowed to a byte: roots "C:\" and "D:\" give "C;D".
	auto addLetter = [&letters](const std::u16string& root) {
		if (!letters.empty())
			letters += ';';
		letters += static_cast<char>(root[0]);
	};

	for (const platform::MountedVolume& volume : volumes)
	{
		// Named as this machine knows it: the first mount point.
		const std::string mountPoint = volume.mountPoints.empty() ? volume.device : volume.mountPoints.front();
		const std::u16string name = Utf8ToWide(volume.name);
		if (!StartsWith(name, u"\\\\?\\") || !EndsWith(name, u"\\"))
		{
			ErrorLine("Cannot list the volumes: the volume " + volume.device + " at " + mountPoint +
				" has no usable volume name");
			// A malformed name abandons the whole list and returns "", dropping letters already
			// gathered.
			return std::string();
		}
		std::string device;
		// Strips the leading "\\?\" and the trailing "\" before asking for the device.
		if (!platform::VolumeDeviceOfName(WideToUtf8(name.substr(4, name.size() - 5)), &device, &error))
		{
			ErrorLine("Error finding the device of " + volume.device + ": " + IntToString(error));
			// Unlike the return above, break keeps the letters gathered so far.
			break;
		}
		const std::u16string root = VolumeMountPath(name);
		// Volumes without a drive-letter root are skipped without a line.
		if (root.size() != 3 || root[1] != u':' || root[2] != u'\\')
			continue;
		const std::u16string devicePath = u"\\\\.\\" + root.substr(0, 1) + u":";

		auto known = ntfsAnswers->find(root);
		if (known == ntfsAnswers->end())
		{
			std::string fileSystem;
			const bool ntfs = platform::VolumeFileSystemName(WideToUtf8(root), &fileSystem, &error) &&
				platform::IsInstallationFileSystem(fileSystem);
			if (ntfs && (!skipUsb || !IsUsbVolume(devicePath)))
				addLetter(root);
			(*ntfsAnswers)[root] = ntfs;
		}
		else if (known->second)
		{
			// Asked once: the bus is looked up only when USB disks are left out.
			if (!skipUsb || !IsUsbVolume(devicePath))
				addLetter(root);
			else
				ErrorLine("Leaving out the volume at " + mountPoint + ": it is on a USB disk");
		}
		else
		{
			// Names the type from the mount table, not the one queried on the first walk.
			ErrorLine("Leaving out the volume at " + mountPoint + ": its file system is " + volume.fileSystem);
		}
	}
	return letters;
}

std::vector<std::u16string> VolumeLettersToRoots(const std::string& letters)
{
	std::vector<std::string> fields;
	SplitPlain(letters, fields, ";");
	std::vector<std::u16string> roots;
	for (const std::string& field : fields)
		roots.push_back(WidenBytes(field) + u":\\");
	return roots;
}

std::vector<std::u16string> VolumeLettersToFolders(const std::string& letters)
{
	std::vector<std::string> fields;
	SplitPlain(letters, fields, ";");
	std::vector<std::u16string> folders;
	for (const std::string& field : fields)
	{
		platform::MountedVolume volume;
		// A field longer than one byte or naming no mounted volume yields nothing.
		if (field.size() != 1 || !platform::VolumeForLetter(field[0], &volume) || volume.mountPoints.empty())
			continue;
		folders.push_back(Utf8ToWide(volume.mountPoints.front()));
	}
	return folders;
}

void ForgetVolumeAnswers()
{
	// Afterwards IsUsbVolume stops caching until get_all_volumes_list creates the maps again.
	ntfsAnswers.reset();
	usbAnswers.reset();
}
