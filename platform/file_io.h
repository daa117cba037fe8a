// Files by descriptor: open modes, reads and writes, sizes, zeroing ranges,
// flushing, removing, making directories. Paths are bytes (UTF-8 here).
// Every function is safe on any thread; failures are -1 / false with errno set
// and are never logged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform
{

// Opens path by an IServer::OpenFile mode (0..10, see FileOpenMode): mode 1
// truncates or creates, 4 creates and fails on an existing file, 5 opens or
// creates, the others fail on a missing file; 7-9 add a sequential-read hint.
// Only mode 8 opens directories. Close-on-exec. -1 on failure (EINVAL for a
// mode outside 0..10).
int OpenFileByMode(const std::string& path, int mode);
// Creates a new file for reading and writing, private to the user (0600);
// fails when the name exists (also as a symbolic link). -1 on failure;
// *nameTaken (when given) tells whether it failed because the name exists.
int CreateNewFile(const std::string& path, bool* nameTaken = nullptr);
void CloseFile(int fd);

// One read of up to n bytes at the file position (EINTR retried); -1 on error.
long ReadFile(int fd, char* buffer, size_t n);
// Writes all n bytes at the file position unless an error stops it; the
// number written.
size_t WriteFile(int fd, const char* data, size_t n);
// File position = offset from the start.
bool SeekFile(int fd, int64_t offset);
// -1 when the system cannot tell.
int64_t FileSize(int fd);
// [offset, offset + length) reads as zeros afterwards: a punched hole, or,
// where the file system refuses, zeros written over the part inside the file.
// Neither the size nor the file position changes.
bool ZeroFileRange(int fd, int64_t offset, int64_t length);
// fsync.
bool SyncFile(int fd);

// What tells one version of a file from another without reading it: the
// file's identity (device, inode), its modification time and its size.
struct FileStamp
{
	uint64_t device = 0;
	uint64_t inode = 0;
	int64_t modifiedNs = 0;  // since the epoch, system clock
	int64_t size = 0;

	bool operator==(const FileStamp& other) const
	{
		return device == other.device && inode == other.inode && modifiedNs == other.modifiedNs &&
			size == other.size;
	}
	bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
// stat of path (links followed); false when it does not exist or cannot be
// examined.
bool StampOfPath(const std::string& path, FileStamp& stamp);

// unlink.
bool RemoveFile(const std::string& path);
// rename: to is replaced when it exists. On failure *fromMissing (when given)
// tells whether from did not exist, which a caller shifting numbered files
// takes as nothing to move.
bool RenameFile(const std::string& from, const std::string& to, bool* fromMissing = nullptr);
// One directory level (mkdir, 0777 before the umask); false when it exists.
bool MakeDirectory(const std::string& path);
// The system's text for the last failure of a call on this thread (errno),
// e.g. "Too many open files". Read it before anything else can fail.
std::string LastErrorText();
// The system's text for the errno value error.
std::string ErrorText(int error);
// The names of the regular files directly in folder (no "." or ".."), in no
// particular order; false when the folder cannot be read.
bool RegularFileNames(const std::string& folder, std::vector<std::string>* names);

}  // namespace platform
