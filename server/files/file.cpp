#include "server/files/file.h"

#include <algorithm>

#include "common/string_util.h"
#include "platform/file_io.h"

namespace
{
// Larger reads into a string go in pieces, so a huge n costs no huge buffer.
const unsigned kStringReadPiece = 1u << 20;
}

bool FilePathOf(const std::u16string& name, std::string* path)
{
	*path = WideToUtf8(name);
	return Utf8ToWide(*path) == name;
}

File::~File()
{
	platform::CloseFile(handle_);
}

bool File::Open(const std::u16string& name, int mode)
{
	name_ = name;
	platform::CloseFile(handle_);
	handle_ = INVALID_FILE_HANDLE;
	std::string path;
	if (!FilePathOf(name, &path))
		return false;
	// The old file is deleted, not emptied: its other names and whoever holds
	// it open keep its content, and a link at the name is not followed.
	if (mode == OPEN_WRITE_NEW)
		platform::RemoveFile(path);
	handle_ = platform::OpenFileByMode(path, mode);
	if (handle_ == INVALID_FILE_HANDLE)
		return false;
	if (mode == OPEN_APPEND)
	{
		int64_t size = Size();
		if (size < 0 || !Seek(size))
		{
			platform::CloseFile(handle_);
			handle_ = INVALID_FILE_HANDLE;
			return false;
		}
	}
	return true;
}

bool File::CreateNew(const std::u16string& name, bool* nameTaken)
{
	if (nameTaken != nullptr)
		*nameTaken = false;
	name_ = name;
	platform::CloseFile(handle_);
	handle_ = INVALID_FILE_HANDLE;
	std::string path;
	if (!FilePathOf(name, &path))
		return false;
	handle_ = platform::CreateNewFile(path, nameTaken);
	return handle_ != INVALID_FILE_HANDLE;
}

unsigned File::Read(char* buffer, unsigned n)
{
	if (!IsOpen() || n == 0)
		return 0;
	long got = platform::ReadFile(handle_, buffer, n);
	return got > 0 ? static_cast<unsigned>(got) : 0;
}

std::string File::Read(unsigned n)
{
	std::string data;
	while (n > 0)
	{
		unsigned piece = std::min(n, kStringReadPiece);
		size_t before = data.size();
		data.resize(before + piece);
		unsigned got = Read(&data[before], piece);
		data.resize(before + got);
		if (got < piece)
			break;
		n -= got;
	}
	return data;
}

unsigned File::Write(const char* data, unsigned n)
{
	if (!IsOpen() || n == 0)
		return 0;
	return static_cast<unsigned>(platform::WriteFile(handle_, data, n));
}

unsigned File::Write(const std::string& data)
{
	return Write(data.data(), static_cast<unsigned>(data.size()));
}

bool File::Seek(int64_t offset)
{
	return IsOpen() && platform::SeekFile(handle_, offset);
}

int64_t File::Size()
{
	return IsOpen() ? platform::FileSize(handle_) : -1;
}

bool File::ZeroRange(int64_t offset, int64_t length)
{
	if (!IsOpen())
		return false;
	// Files are sparse without asking here; the mark only records the first call.
	sparseMarked_ = true;
	return platform::ZeroFileRange(handle_, offset, length);
}

bool File::Flush()
{
	return IsOpen() && platform::SyncFile(handle_);
}

std::string File::GetName()
{
	return WideToUtf8(name_);
}
