#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform
{

namespace
{

int OpenNoFollow(const std::string& path, int flags)
{
	int fd;
	do
		fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
	while (fd < 0 && errno == EINTR);
	return fd;
}

int Lock(int fd, int operation)
{
	int result;
	do
		result = flock(fd, operation);
	while (result != 0 && errno == EINTR);
	return result;
}

// The lock is worth something only while the name still leads to the file
// locked: a sweeper may have removed it between our open and our lock.
bool StillNamed(int fd, const std::string& path)
{
	struct stat held;
	struct stat named;
	return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
		held.st_ino == named.st_ino;
}

}  // namespace

int HoldLockFile(const std::string& path)
{
	// A sweeper holds a free lock only while it removes the files of a
	// process that is gone: a short wait. Whoever holds it longer keeps it.
	for (int attempt = 0; attempt < 50; ++attempt)
	{
		const int fd = OpenNoFollow(path, O_RDWR | O_CREAT);
		if (fd < 0)
			return -1;
		if (Lock(fd, LOCK_EX | LOCK_NB) == 0)
		{
			if (StillNamed(fd, path))
				return fd;
			close(fd);
			continue;
		}
		const int error = errno;
		close(fd);
		if (error != EWOULDBLOCK)
		{
			errno = error;
			return -1;
		}
		const struct timespec pause = {0, 10 * 1000 * 1000};
		nanosleep(&pause, nullptr);
	}
	errno = EWOULDBLOCK;
	return -1;
}

int TakeFreeLockFile(const std::string& path)
{
	const int fd = OpenNoFollow(path, O_RDONLY);
	if (fd < 0)
		return -1;
	if (Lock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, path))
	{
		const int error = errno;
		close(fd);
		errno = error;
		return -1;
	}
	return fd;
}

}  // namespace platform
