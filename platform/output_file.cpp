/*
 * Buffers writes to one descriptor and keeps a failure flag that stays set. After any short write
 * nothing more is written, and Close drains the buffer, closes the descriptor and reports the
 * failure.
 */
#include "platform/output_file.h"

#include <unistd.h>

#include "platform/file_io.h"

namespace platform
{
	namespace
	{
		// Large enough that a dump of many small statements costs few writes.
		constexpr size_t kBufferSize = 64 * 1024;
	}

	OutputFile::~OutputFile()
	{
		Close();
	}

	bool OutputFile::Create(const std::string& path)
	{
		Close();
		failed_ = false;
		buffer_.clear();
		// Mode 1: write, replaced or created.
		fd_ = OpenFileByMode(path, 1);
		if (fd_ < 0)
			return false;
		buffer_.reserve(kBufferSize);
		return true;
	}

	void OutputFile::Write(const char* data, size_t length)
	{
		if (fd_ < 0 || failed_)
			return;
		if (buffer_.size() + length > kBufferSize)
		{
			Drain();
			// After draining, a block that could never fit the buffer is written straight to the
			// file.
			if (length >= kBufferSize)
			{
				if (!failed_ && WriteFile(fd_, data, length) != length)
					failed_ = true;
				return;
			}
		}
		buffer_.append(data, length);
	}

	void OutputFile::Drain()
	{
		if (!failed_ && !buffer_.empty() && WriteFile(fd_, buffer_.data(), buffer_.size()) != buffer_.size())
			failed_ = true;
		// The buffer is cleared even after a failure, so it never grows past its bound.
		buffer_.clear();
	}

	bool OutputFile::Close()
	{
		if (fd_ < 0)
			return false;
		Drain();
		const bool closed = ::close(fd_) == 0;
		// Marks the file closed, so a second Close or the destructor does nothing.
		fd_ = -1;
		return closed && !failed_;
	}
}
