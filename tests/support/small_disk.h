// A small file system of its own for one test (a tmpfs mounted on a fresh
// folder), so that writes really run out of space. Mounting needs root (or a
// mount namespace that allows it); where it is refused, available() is false
// and the test skips itself. Unmounted, and its folder removed, when the
// object ends.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

class SmallDisk
{
public:
	explicit SmallDisk(size_t bytes)
	{
		mountPoint_ = folder_.File("disk");
		if (::mkdir(mountPoint_.c_str(), 0700) != 0)
			return;
		const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
		if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
			mounted_ = true;
		else
			why_ = std::strerror(errno);
	}
	~SmallDisk()
	{
		if (mounted_)
			::umount2(mountPoint_.c_str(), MNT_DETACH);
	}
	SmallDisk(const SmallDisk&) = delete;
	SmallDisk& operator=(const SmallDisk&) = delete;

	bool available() const { return mounted_; }
	// Why the disk could not be mounted.
	const std::string& why() const { return why_; }
	std::string File(const std::string& name) const { return mountPoint_ + "/" + name; }

	// Writes zeros into name until the disk is full; the bytes written.
	size_t Fill(const std::string& name) const
	{
		std::ofstream out(File(name), std::ios::binary);
		const std::string block(4096, '\0');
		size_t written = 0;
		while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush())
			written += block.size();
		return written;
	}

private:
	TempFolder folder_;
	std::string mountPoint_;
	bool mounted_ = false;
	std::string why_ = "no folder";
};

#define SKIP_WITHOUT_SMALL_DISK(disk) \
	if (!(disk).available()) \
	GTEST_SKIP() << "cannot mount a small tmpfs here: " << (disk).why()
