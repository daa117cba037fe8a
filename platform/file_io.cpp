/*
 * Wraps POSIX file calls in functions that work on descriptors. Failures come back as -1 or false
 * with errno set, nothing is logged, and the retry loops repeat calls interrupted by a signal.
 * OpenFileByMode maps an integer mode through kModes to open flags, a sequential-read hint and a
 * flag allowing directories. ZeroFileRange punches a hole, and on file systems that refuse it,
 * writes zeros over the part of the range inside the file.
 */
#include "platform/file_io.h"

#include <cstring>

#include <dirent.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace platform
{

namespace
{

// sequential asks the kernel for read-ahead through posix_fadvise. directories lets the open
// succeed on a directory; without it a directory is refused with EISDIR.
struct ModeFlags
{
	int flags;
	bool sequential;
	bool directories;
};

// Index: the FileOpenMode value. Sharing is not restricted on POSIX, so the
// shared-read mode (6) is a plain read.
const ModeFlags kModes[] = {
	{O_RDONLY, false, false},                    // 0 read
	{O_WRONLY | O_CREAT | O_TRUNC, false, false},  // 1 write, replaced or created
	{O_RDWR, false, false},                      // 2 append (the caller seeks to the end)
	{O_RDWR, false, false},                      // 3 read/write
	{O_RDWR | O_CREAT | O_EXCL, false, false},   // 4 new
	{O_RDWR | O_CREAT, false, false},            // 5 always
	{O_RDONLY, false, false},                    // 6 read, others write
	{O_RDONLY, true, false},                     // 7 sequential
	{O_RDONLY, true, true},                      // 8 sequential, backup semantics
	{O_RDWR, true, false},                       // 9 read/write sequential
	{O_RDWR, false, false},                      // 10 read/write plain
};

bool WriteZerosInside(int fd, int64_t offset, int64_t length)
{
	// Fallback of file systems without hole punching: overwrite what lies
	// inside the file with zeros (pwrite keeps the position, the size stays).
	struct stat st;
	if (fstat(fd, &st) != 0)
		return false;
	// Only the part below the current size is written, so the size never grows. For example,
	// offset 100 and length 50 on a 120-byte file writes bytes 100 through 119.
	int64_t end = std::min<int64_t>(offset + length, st.st_size);
	// The buffer is at most 64 KiB and is reused for every chunk. For a range wholly past the end
	// it is empty and the loop does not run.
	std::vector<char> zeros(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(end - offset, 0), 65536)), 0);
	while (offset < end)
	{
		size_t chunk = static_cast<size_t>(std::min<int64_t>(end - offset, static_cast<int64_t>(zeros.size())));
		ssize_t written = pwrite(fd, zeros.data(), chunk, offset);
		if (written < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		offset += written;
	}
	return true;
}

}  // namespace

int OpenFileByMode(const std::string& path, int mode)
{
	// mode must index kModes, 0 through 10; anything else fails with EINVAL before the file system
	// is touched.
	if (mode < 0 || mode >= static_cast<int>(sizeof(kModes) / sizeof(kModes[0])))
	{
		errno = EINVAL;
		return -1;
	}
	const ModeFlags& m = kModes[mode];
	int fd;
	// The 0666 permissions matter only for the creating modes and are reduced by the umask.
	do
		fd = open(path.c_str(), m.flags | O_CLOEXEC, 0666);
	while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return -1;
	if (!m.directories)
	{
		struct stat st;
		// A directory can be opened read-only, so it is caught after open with fstat.
		if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
		{
			close(fd);
			errno = EISDIR;
			return -1;
		}
	}
	if (m.sequential)
		posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	return fd;
}

int CreateNewFile(const std::string& path, bool* nameTaken)
{
	int fd;
	do
		fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	while (fd < 0 && errno == EINTR);
	// errno is read right after the loop, before anything can change it. O_EXCL also gives EEXIST
	// for an existing symbolic link.
	if (nameTaken != nullptr)
		*nameTaken = fd < 0 && errno == EEXIST;
	return fd;
}

void CloseFile(int fd)
{
	if (fd >= 0)
		close(fd);
}

long ReadFile(int fd, char* buffer, size_t n)
{
	ssize_t got;
	do
		got = read(fd, buffer, n);
	while (got < 0 && errno == EINTR);
	return static_cast<long>(got);
}

// A partial write continues from where it stopped. A write of 0 bytes or an error other than EINTR
// ends the loop, so a result below n means the write stopped early.
size_t WriteFile(int fd, const char* data, size_t n)
{
	size_t done = 0;
	while (done < n)
	{
		ssize_t written = write(fd, data + done, n - done);
		if (written < 0)
		{
			if (errno == EINTR)
				continue;
			break;
		}
		if (written == 0)
			break;
		done += static_cast<size_t>(written);
	}
	return done;
}

bool SeekFile(int fd, int64_t offset)
{
	return lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

int64_t FileSize(int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	return static_cast<int64_t>(st.st_size);
}

bool ZeroFileRange(int fd, int64_t offset, int64_t length)
{
	if (offset < 0 || length < 0)
	{
		errno = EINVAL;
		return false;
	}
	if (length == 0)
		return true;
	// FALLOC_FL_KEEP_SIZE must accompany PUNCH_HOLE and keeps the size unchanged. Only "not
	// supported" errors fall through to writing zeros.
	if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
			static_cast<off_t>(length)) == 0)
		return true;
	if (errno != EOPNOTSUPP && errno != ENOSYS)
		return false;
	return WriteZerosInside(fd, offset, length);
}

bool SyncFile(int fd)
{
	return fsync(fd) == 0;
}

bool StampOfPath(const std::string& path, FileStamp& stamp)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return false;
	stamp.device = static_cast<uint64_t>(st.st_dev);
	stamp.inode = static_cast<uint64_t>(st.st_ino);
	// Seconds times 10^9 plus the nanosecond part; for example, 2 s and 5 ns gives 2000000005.
	stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
	stamp.size = static_cast<int64_t>(st.st_size);
	return true;
}

bool RemoveFile(const std::string& path)
{
	return unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to, bool* fromMissing)
{
	const bool renamed = std::rename(from.c_str(), to.c_str()) == 0;
	if (fromMissing != nullptr)
		*fromMissing = !renamed && errno == ENOENT && access(from.c_str(), F_OK) != 0;
	return renamed;
}

bool MakeDirectory(const std::string& path)
{
	return mkdir(path.c_str(), 0777) == 0;
}

std::string LastErrorText()
{
	return ErrorText(errno);
}

// The GNU strerror_r may ignore buffer and return a static string, so its return value, not
// buffer, becomes the result.
std::string ErrorText(int error)
{
	char buffer[256];
	// The GNU form: returns the text, in buffer or a static string.
	return ::strerror_r(error, buffer, sizeof(buffer));
}

bool RegularFileNames(const std::string& folder, std::vector<std::string>* names)
{
	DIR* dir = ::opendir(folder.c_str());
	if (dir == nullptr)
		return false;
	const int dirFd = ::dirfd(dir);
	// readdir also yields "." and "..", which fail the S_ISREG test. Names are appended to
	// whatever *names already holds.
	while (dirent* entry = ::readdir(dir))
	{
		struct stat info;
		// Not following links: a link named like a temporary file is not one.
		if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
			names->push_back(entry->d_name);
	}
	::closedir(dir);
	return true;
}

}  // namespace platform
