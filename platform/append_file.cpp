/*
 * Keeps one append-mode descriptor in an atomic int, -1 meaning closed; Open replaces it, Write
 * and Position read it, and Close swaps in -1 before closing.
 */
#include "platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform
{
	AppendFile::~AppendFile()
	{
		Close();
	}

	bool AppendFile::Open(const std::string& path)
	{
		Close();
		// O_CLOEXEC keeps the log descriptor out of programs this process executes.
		int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
		if (fd < 0)
			return false;
		fd_.store(fd);
		return true;
	}

	bool WriteAllToDescriptor(int fd, const char* data, size_t length, int* error_number)
	{
		while (length > 0)
		{
			ssize_t written = ::write(fd, data, length);
			if (written < 0)
			{
				if (errno == EINTR)
					continue;
				if (error_number != nullptr)
					*error_number = errno;
				return false;
			}
			data += written;
			// A short write moves data on and the loop writes the rest.
			length -= static_cast<size_t>(written);
		}
		return true;
	}

	bool AppendFile::Write(const char* data, size_t length)
	{
		int fd = fd_.load();
		if (fd < 0)
			return false;
		return WriteAllToDescriptor(fd, data, length);
	}

	int64_t AppendFile::Position() const
	{
		int fd = fd_.load();
		if (fd < 0)
			return -1;
		return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
	}

	bool AppendFile::Close()
	{
		// exchange gives the old descriptor to this call alone, so a second Close finds -1 and
		// returns true without closing again.
		int fd = fd_.exchange(-1);
		if (fd < 0)
			return true;
		return ::close(fd) == 0;
	}
}
