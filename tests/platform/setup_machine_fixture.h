// A made-up machine for the first-use setup's tests: a registry root, a passwd
// file with the caller as "me" and three local users, a mount table with its
// /sys tree and letter map, and program-files folders, all in one temporary
// folder that the platform layer is pointed at through its environment
// variables for the life of the object (restored afterwards).
//
// Volumes (mount order):  C  /dev/sda1 ntfs3 on "/" (also bound at /var/bind)
//                         D  /dev/sda2 vfat on /data
//                         E  /dev/sdb1 ntfs on /media/usb, on a USB bus
//                         -  /dev/sda3 ntfs3 on /mnt/folder (letter map: none)
//                         F  /dev/sda4 ntfs-3g on /srv
// Users: alice and bob have folders beside the caller's profile, carol none;
// "daemon" (uid 2) and "svc" (nologin) are no local users.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

class SetupMachine
{
public:
	SetupMachine()
	{
		home_ = root_ + "/home/me";
		for (const char* dir : {"/home/me", "/home/alice", "/home/bob", "/registry", "/sys", "/folders/usr", "/folders/opt"})
			std::filesystem::create_directories(root_ + dir);
		WritePasswd(true);

		Write("/mountinfo",
			"22 28 0:21 / /proc rw,relatime - proc proc rw\n"
			"28 1 8:1 / / rw,relatime - ntfs3 /dev/sda1 rw\n"
			"29 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
			"30 28 8:2 / /data rw,relatime shared:5 - vfat /dev/sda2 rw\n"
			"31 28 8:17 / /media/usb rw - ntfs /dev/sdb1 rw\n"
			"32 28 8:3 / /mnt/folder rw - ntfs3 /dev/sda3 rw\n"
			"33 28 8:1 /var /var/bind rw - ntfs3 /dev/sda1 rw\n"
			"34 28 8:4 / /srv rw - ntfs-3g /dev/sda4 rw\n");
		Write("/drive-letters", "# folders only\n/mnt/folder=-\n");
		SysBlock("8:1", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
		SysBlock("8:3", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda3");
		SysBlock("8:4", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda4");
		SysBlock("8:17", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");

		Set("WENDRO_REGISTRY_ROOT", root_ + "/registry");
		Set("WENDRO_PASSWD_FILE", root_ + "/passwd");
		Set("WENDRO_MOUNTINFO", root_ + "/mountinfo");
		Set("WENDRO_SYSFS_ROOT", root_ + "/sys");
		Set("WENDRO_DRIVE_LETTERS", root_ + "/drive-letters");
		Set("WENDRO_FOLDERS_ROOT", root_ + "/folders");
	}

	~SetupMachine()
	{
		for (const auto& [name, old] : saved_)
		{
			if (old.first)
				setenv(name.c_str(), old.second.c_str(), 1);
			else
				unsetenv(name.c_str());
		}
	}
	SetupMachine(const SetupMachine&) = delete;
	SetupMachine& operator=(const SetupMachine&) = delete;

	const std::string& Root() const { return root_; }
	// The caller's profile folder ("<root>/home/me").
	const std::string& Home() const { return home_; }

	// Writes bytes to root + relative (folders made as needed).
	void Write(const std::string& relative, const std::string& bytes) const
	{
		const std::filesystem::path p(root_ + relative);
		std::filesystem::create_directories(p.parent_path());
		std::ofstream(p, std::ios::binary) << bytes;
	}

	// A registry value file of the FilesNotToBackup key.
	void WriteFilesNotToBackup(const std::string& valueName, const std::string& bytes) const
	{
		Write("/registry/SYSTEM/CurrentControlSet/Control/BackupRestore/FilesNotToBackup/" + valueName, bytes);
	}

	// withCaller false leaves the caller out of the passwd file (no profile).
	void WritePasswd(bool withCaller) const
	{
		// Only "me" carries the caller's uid.
		std::string text = getuid() == 0 ? "" : "root:x:0:0:root:/root:/bin/bash\n";
		text += "daemon:x:2:2:daemon:/usr/sbin:/usr/sbin/nologin\n";
		if (withCaller)
			text += "me:x:" + std::to_string(getuid()) + ":100:Me:" + home_ + ":/bin/bash\n";
		text += "alice:x:1001:100::" + root_ + "/home/alice:/bin/bash\n"
			"svc:x:1500:100::/var/svc:/usr/sbin/nologin\n"
			"bob:x:1002:100::" + root_ + "/home/bob:/bin/sh\n"
			"carol:x:1003:100::" + root_ + "/home/carol:/bin/zsh\n"
			"nobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n";
		Write("/passwd", text);
	}

	void Set(const std::string& name, const std::string& value)
	{
		if (saved_.count(name) == 0)
		{
			const char* old = getenv(name.c_str());
			saved_[name] = {old != nullptr, old != nullptr ? old : ""};
		}
		setenv(name.c_str(), value.c_str(), 1);
	}

	// The environment a child process needs to see this machine.
	std::vector<std::pair<std::string, std::string>> Environment() const
	{
		std::vector<std::pair<std::string, std::string>> env;
		for (const auto& entry : saved_)
			env.emplace_back(entry.first, getenv(entry.first.c_str()));
		return env;
	}

	// Replaces the disks by those of a Linux desktop (mount order, letters):
	//   C  ext4 on "/"                 -  vfat on /boot/efi (D)
	//   E  xfs on /home                F  btrfs on /srv
	//   G  ntfs3 on /mnt/windows       H  ext4 on /media/me/STICK, on a USB bus
	//   I  squashfs, J iso9660, K exfat: not counted; an overlay: no volume
	void UseLinuxDisks() const
	{
		std::filesystem::remove_all(root_ + "/sys");
		Write("/drive-letters", "");
		Write("/mountinfo",
			"22 28 0:21 / /proc rw - proc proc rw\n"
			"28 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
			"29 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
			"30 28 259:3 / /home rw - xfs /dev/nvme0n1p3 rw\n"
			"31 28 259:4 / /srv rw,relatime shared:7 - btrfs /dev/nvme0n1p4 rw\n"
			"32 28 8:1 / /mnt/windows rw - ntfs3 /dev/sda1 rw\n"
			"33 28 8:17 / /media/me/STICK rw - ext4 /dev/sdb1 rw\n"
			"34 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
			"35 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
			"36 28 8:33 / /media/me/CARD rw - exfat /dev/sdc1 rw\n"
			"37 28 0:50 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n");
		const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p";
		for (const char* part : {"1", "2", "3", "4"})
			SysBlock(std::string("259:") + part, nvme + part);
		SysBlock("8:1", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
		SysBlock("8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");
		SysBlock("8:33", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/sdc1");
	}

	// Writes a user's ~/.config/user-dirs.dirs ("me", "alice", ...).
	void WriteUserDirs(const std::string& user, const std::string& text) const
	{
		Write("/home/" + user + "/.config/user-dirs.dirs", text);
	}

private:
	// <sys>/dev/block/<majorMinor> -> ../../devices/<devicePath>, as the kernel links it.
	void SysBlock(const std::string& majorMinor, const std::string& devicePath) const
	{
		std::filesystem::create_directories(root_ + "/sys/devices/" + devicePath);
		std::filesystem::create_directories(root_ + "/sys/dev/block");
		std::filesystem::create_directory_symlink("../../devices/" + devicePath, root_ + "/sys/dev/block/" + majorMinor);
	}

	TempFolder folder_;
	const std::string root_ = folder_.path();
	std::string home_;
	std::map<std::string, std::pair<bool, std::string>> saved_;
};
