// A file opened for appending (the log file). Others may read, write or
// rename it meanwhile: POSIX has no share modes.
//
// Not thread safe: the owner serialises calls. fd() may be read from a signal
// handler, which then writes to it without the owner's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform
{
	// Writes every byte to fd, retrying after signals; false with errno in
	// *error_number (when given) on the first failed write. Async-signal-safe.
	bool WriteAllToDescriptor(int fd, const char* data, size_t length, int* error_number = nullptr);

	class AppendFile
	{
	public:
		AppendFile() = default;
		~AppendFile();
		AppendFile(const AppendFile&) = delete;
		AppendFile& operator=(const AppendFile&) = delete;

		// Creates the file when missing (mode 0640 less the umask: a log may
		// name what others should not read). False when
		// it cannot be opened; a file that was open is closed first.
		bool Open(const std::string& path);
		bool IsOpen() const { return fd_.load() >= 0; }
		// False when not every byte could be written.
		bool Write(const char* data, size_t length);
		// Bytes in the file after the last write; -1 when not open.
		int64_t Position() const;
		// False when the close reported an error (the file is closed anyway).
		bool Close();
		// -1 when not open.
		int fd() const { return fd_.load(); }

	private:
		std::atomic<int> fd_{-1};
	};
}
