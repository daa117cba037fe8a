/*
 * Keeps one holder per name. Acquire opens the lock file and takes a non-blocking exclusive flock;
 * the holder then calls Listen and polls TakeRaiseRequests on a Unix socket beside it. A start
 * that lost calls AskHolderToRaise to connect there. Files a root process creates are handed to
 * the id from DesktopUserId, and the destructor closes both descriptors but unlinks the socket
 * only when this object was listening.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/temp_dir.h"

namespace platform
{
	namespace
	{
		bool IsFolder(const std::string& path)
		{
			struct stat st;
			return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
		}

		// False when the path does not fit a socket address.
		bool SocketAddress(const std::string& path, sockaddr_un* address)
		{
			std::memset(address, 0, sizeof *address);
			address->sun_family = AF_UNIX;
			// sun_path must also hold the NUL, so a path exactly its size is rejected.
			if (path.size() >= sizeof address->sun_path)
				return false;
			std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
			return true;
		}

		// The administrator's files in a desktop user's folder go to that user.
		void GiveToDesktopUser(const std::string& path)
		{
			const unsigned uid = DesktopUserId();
			if (::geteuid() == 0 && uid != 0)
			{
				struct stat st;
				// Keeps the path up to its last slash, so "/run/user/1000/x.lock" checks
				// "/run/user/1000/"; only a folder owned by that user triggers the change, and the
				// folder's group is given.
				const std::string dir = path.substr(0, path.rfind('/') + 1);
				if (::stat(dir.c_str(), &st) == 0 && st.st_uid == uid)
					(void)::lchown(path.c_str(), uid, st.st_gid);
			}
		}
	}

	unsigned DesktopUserId()
	{
		const char* asked = std::getenv("PKEXEC_UID");
		if (asked != nullptr && *asked != '\0')
		{
			char* end = nullptr;
			const unsigned long uid = std::strtoul(asked, &end, 10);
			// A value with trailing non-digits, such as "12x", is ignored and the real user id
			// used.
			if (*end == '\0')
				return static_cast<unsigned>(uid);
		}
		return static_cast<unsigned>(::getuid());
	}

	std::string RuntimeDirectory()
	{
		const char* env = std::getenv("XDG_RUNTIME_DIR");
		if (env != nullptr && *env == '/' && IsFolder(env))
		{
			std::string dir = env;
			if (dir.back() != '/')
				dir += '/';
			return dir;
		}
		const std::string user = "/run/user/" + std::to_string(DesktopUserId()) + "/";
		if (IsFolder(user))
			return user;
		return TempDirectory();
	}

	SingleInstance::SingleInstance(const std::string& dir, const std::string& name)
		: lockPath_(dir + name + ".lock"), socketPath_(dir + name + ".sock")
	{
	}

	SingleInstance::~SingleInstance()
	{
		if (listenFd_ >= 0)
		{
			::close(listenFd_);
			::unlink(socketPath_.c_str());
		}
		if (lockFd_ >= 0)
			::close(lockFd_);
	}

	bool SingleInstance::Acquire()
	{
		if (held_)
			return true;
		if (lockFd_ < 0)
		{
			// No symbolic links: in a shared temporary folder another user
			// could point the name at a file of ours.
			lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
			// flock works on a read-only descriptor, so a lock file we cannot write can still be
			// shared.
			if (lockFd_ < 0)
				lockFd_ = ::open(lockPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
			if (lockFd_ < 0)
			{
				held_ = true;
				return true;
			}
			GiveToDesktopUser(lockPath_);
		}
		int rc;
		do
			rc = ::flock(lockFd_, LOCK_EX | LOCK_NB);
		while (rc != 0 && errno == EINTR);
		// EWOULDBLOCK means another process holds the lock; lockFd_ stays open, so the next
		// Acquire only retries flock.
		if (rc == 0)
			held_ = true;
		else if (errno != EWOULDBLOCK)
			held_ = true;  // flock not offered here: nothing to share the window with
		return held_;
	}

	bool SingleInstance::Listen()
	{
		// Returns true only when already listening; before the lock is held it returns false.
		if (!held_ || listenFd_ >= 0)
			return listenFd_ >= 0;
		sockaddr_un address;
		if (!SocketAddress(socketPath_, &address))
			return false;
		const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return false;
		// Whoever held the lock before has ended; its socket, if any, is stale.
		::unlink(socketPath_.c_str());
		if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
		{
			::close(fd);
			return false;
		}
		GiveToDesktopUser(socketPath_);
		listenFd_ = fd;
		return true;
	}

	bool SingleInstance::TakeRaiseRequests()
	{
		if (listenFd_ < 0)
			return false;
		bool asked = false;
		for (;;)
		{
			// The socket was made non-blocking, so accept4 fails with EAGAIN once the queue is
			// empty and the loop returns; several queued starts give one true.
			const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
			if (client < 0)
			{
				if (errno == EINTR)
					continue;
				return asked;
			}
			// The connection is the request; what it carries is not needed.
			::close(client);
			asked = true;
		}
	}

	bool SingleInstance::AskHolderToRaise() const
	{
		sockaddr_un address;
		if (!SocketAddress(socketPath_, &address))
			return false;
		const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return false;
		int rc;
		do
			rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
		while (rc != 0 && errno == EINTR);
		// The send's result is ignored: the accepted connection alone is what the holder counts.
		if (rc == 0)
		{
			static const char kRequest[] = "raise\n";
			(void)!::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
		}
		::close(fd);
		return rc == 0;
	}
}
