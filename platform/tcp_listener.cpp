/*
 * Wraps POSIX calls for an IPv4 TCP server: a listening socket, accepting, sending, receiving,
 * polling and an eventfd wake-up. Each failure returns -1, false or 0 and stores errno in a
 * thread-local that LastSocketError returns, so it must be read on the same thread before another
 * failure overwrites it. Transfers and accept retry when a signal interrupts them.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/interrupted_wait.h"
#include "platform/tcp_socket.h"

namespace platform
{
namespace
{
// Per thread, so failures on other threads do not overwrite this one.
thread_local int t_lastError = 0;

int Fail()
{
	t_lastError = errno;
	return -1;
}

bool Succeeded(int result)
{
	if (result == 0)
		return true;
	Fail();
	return false;
}
}  // namespace

int LastSocketError()
{
	return t_lastError;
}

ListenStep OpenListeningSocket(uint16_t port, bool allInterfaces, int backlog, int* socket)
{
	*socket = CreateTcpSocket();
	if (*socket == kInvalidSocket)
		return ListenStep::Create;
	// Each failing step returns at once; *socket keeps the descriptor made so far, which is not
	// closed here.
	if (!SetReuseAddress(*socket))
		return ListenStep::ReuseAddress;
	if (!(allInterfaces ? BindAllInterfaces(*socket, port) : BindLoopback(*socket, port)))
		return ListenStep::Bind;
	if (!ListenOn(*socket, backlog))
		return ListenStep::Listen;
	return ListenStep::Done;
}

int CreateTcpSocket()
{
	const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	return s < 0 ? Fail() : s;
}

bool SetReuseAddress(int socket)
{
	const int on = 1;
	// Lets a restarted server bind its port while old connections still sit in TIME_WAIT.
	return Succeeded(::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
}

bool BindAllInterfaces(int socket, uint16_t port)
{
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	address.sin_port = htons(port);
	return Succeeded(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

bool ListenOn(int socket, int backlog)
{
	return Succeeded(::listen(socket, backlog));
}

uint16_t LocalPort(int socket)
{
	sockaddr_in address{};
	socklen_t length = sizeof(address);
	// After a bind to port 0 this reports the port the kernel picked; 0 means failure.
	if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
	{
		Fail();
		return 0;
	}
	return ntohs(address.sin_port);
}

int AcceptConnection(int listening, uint32_t* peerAddress)
{
	for (;;)
	{
		sockaddr_in peer{};
		socklen_t length = sizeof(peer);
		const int s = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
		if (s >= 0)
		{
			if (peerAddress != nullptr)
				*peerAddress = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
			return s;
		}
		if (errno != EINTR)
			return Fail();
	}
}

bool SetNoDelay(int socket)
{
	const int on = 1;
	// Turns off Nagle's algorithm, so small writes are sent without waiting for earlier ones to be
	// acknowledged.
	return Succeeded(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)));
}

// Runs one transfer call again while a signal interrupts it: the bytes it
// moved, kWouldBlock when a call that does not wait found nothing to do, or
// the failure (recorded for LastSocketError).
template <typename Call>
long Transfer(bool dontWait, Call call)
{
	for (;;)
	{
		const ssize_t moved = call();
		if (moved >= 0)
			return static_cast<long>(moved);
		if (dontWait && (errno == EAGAIN || errno == EWOULDBLOCK))
			return kWouldBlock;
		if (errno != EINTR)
			return Fail();
	}
}

long ReceiveSome(int socket, char* buffer, size_t n, bool dontWait)
{
	return Transfer(dontWait, [&] { return ::recv(socket, buffer, n, dontWait ? MSG_DONTWAIT : 0); });
}

long SendSome(int socket, const char* data, size_t n, bool dontWait)
{
	// MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
	return Transfer(dontWait, [&] { return ::send(socket, data, n, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0)); });
}

long SendSomeGathered(int socket, const char* first, size_t firstLength, const char* second, size_t secondLength,
	bool dontWait)
{
	iovec parts[2];
	parts[0].iov_base = const_cast<char*>(first);
	parts[0].iov_len = firstLength;
	parts[1].iov_base = const_cast<char*>(second);
	parts[1].iov_len = secondLength;
	msghdr message{};
	message.msg_iov = parts;
	message.msg_iovlen = 2;
	// The count may end inside either buffer: lengths 10 and 20 with 15 moved mean all of the
	// first and 5 bytes of the second.
	return Transfer(dontWait, [&] { return ::sendmsg(socket, &message, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0)); });
}

void CloseSocket(int socket)
{
	if (socket >= 0)
		::close(socket);
}

int PollReadable(PollEntry* entries, size_t count, int timeout_ms)
{
	// Small sets (a select thread's 60 connections) stay on the stack.
	pollfd local[80];
	std::vector<pollfd> heap;
	pollfd* fds = local;
	if (count > sizeof(local) / sizeof(local[0]))
	{
		heap.resize(count);
		fds = heap.data();
	}
	for (size_t i = 0; i < count; ++i)
	{
		fds[i].fd = entries[i].fd;
		fds[i].events = POLLIN;
		fds[i].revents = 0;
		entries[i].readable = false;
	}
	const int ready = WaitPastInterrupts(timeout_ms, [&](int ms) { return ::poll(fds, static_cast<nfds_t>(count), ms); });
	if (ready < 0)
		return Fail();
	for (size_t i = 0; i < count; ++i)
		entries[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
	return ready;
}

// When eventfd fails, fd_ is -1 and Signal and Drain do nothing.
WakeupDescriptor::WakeupDescriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeupDescriptor::~WakeupDescriptor()
{
	if (fd_ >= 0)
		::close(fd_);
}

void WakeupDescriptor::Signal()
{
	if (fd_ < 0)
		return;
	const uint64_t one = 1;
	// A full counter already reads as readable; nothing is lost by a failed write.
	ssize_t ignored = ::write(fd_, &one, sizeof(one));
	(void)ignored;
}

void WakeupDescriptor::Drain()
{
	if (fd_ < 0)
		return;
	uint64_t value = 0;
	// One read returns and zeroes the whole counter, so several Signals are taken at once; with
	// nothing pending, the non-blocking read fails and is ignored.
	ssize_t ignored = ::read(fd_, &value, sizeof(value));
	(void)ignored;
}
}  // namespace platform
