// The service manager's end of NOTIFY_SOCKET: a datagram socket bound to a
// path, from which a test reads what the service reported (READY=1, STOPPING=1).
#pragma once

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NotifySocket
{
public:
	explicit NotifySocket(const std::string& path) : path_(path)
	{
		fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		path.copy(address.sun_path, sizeof(address.sun_path) - 1);
		bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
	}
	~NotifySocket()
	{
		if (fd_ >= 0)
			::close(fd_);
		::unlink(path_.c_str());
	}
	NotifySocket(const NotifySocket&) = delete;
	NotifySocket& operator=(const NotifySocket&) = delete;

	bool bound() const { return bound_; }
	// The next message, or "" when none came within timeout_ms.
	std::string Receive(int timeout_ms)
	{
		pollfd p = {fd_, POLLIN, 0};
		if (::poll(&p, 1, timeout_ms) <= 0)
			return std::string();
		char buffer[4096];
		const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
		return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
	}

private:
	std::string path_;
	int fd_ = -1;
	bool bound_ = false;
};
