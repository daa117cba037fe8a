/*
 * Wraps POSIX socket calls for outgoing IPv4 connections: name look-up and address text,
 * poll-based readiness waits, socket options, binds and connects. WaitReadable and WaitWritable
 * share WaitFor, which hands poll to WaitPastInterrupts with the milliseconds to wait.
 * Non-blocking connects take three calls in order: StartConnect, a writability wait, then
 * PendingError. Addresses stay in network byte order, and 0 counts as no address.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupted_wait.h"

namespace platform
{
namespace
{
// A negative descriptor fails before poll runs. POLLHUP and POLLERR come back unasked and count as
// Ready, so the next call reports them; only POLLNVAL turns a ready count into Failed.
WaitResult WaitFor(int socket, short events, int timeout_ms)
{
	if (socket < 0)
		return WaitResult::Failed;
	pollfd entry{socket, events, 0};
	const int ready = WaitPastInterrupts(timeout_ms, [&](int ms) { return ::poll(&entry, 1, ms); });
	if (ready > 0)
		return (entry.revents & POLLNVAL) != 0 ? WaitResult::Failed : WaitResult::Ready;
	return ready == 0 ? WaitResult::TimedOut : WaitResult::Failed;
}

// The address is stored as given, already in network order; only the port goes through htons, so
// 8080 becomes the bytes 0x1F 0x90.
sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
	sockaddr_in result{};
	result.sin_family = AF_INET;
	result.sin_addr.s_addr = address;
	result.sin_port = htons(port);
	return result;
}
}  // namespace

uint32_t ResolveIPv4(const std::string& text)
{
	in_addr parsed{};
	if (::inet_aton(text.c_str(), &parsed) != 0)
		return parsed.s_addr;
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo* found = nullptr;
	// Only the first IPv4 result is used; a failed look-up returns 0, which StartConnect and
	// Connect reject.
	if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
		return 0;
	// The address is copied out before freeaddrinfo frees the list it lies in.
	const uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
	::freeaddrinfo(found);
	return address;
}

std::string FormatIPv4(uint32_t address)
{
	char text[INET_ADDRSTRLEN] = {0};
	in_addr value{};
	value.s_addr = address;
	if (::inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr)
		return std::string();
	return text;
}

std::string PeerAddress(int socket)
{
	sockaddr_in peer{};
	socklen_t length = sizeof(peer);
	// An unconnected socket, a failed getpeername or a non-IPv4 peer all give "".
	if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
		return std::string();
	return FormatIPv4(peer.sin_addr.s_addr);
}

WaitResult WaitReadable(int socket, int timeout_ms)
{
	return WaitFor(socket, POLLIN, timeout_ms);
}

WaitResult WaitWritable(int socket, int timeout_ms)
{
	return WaitFor(socket, POLLOUT, timeout_ms);
}

bool SetNonBlocking(int socket)
{
	// The flags are read first so that adding O_NONBLOCK keeps the others.
	const int flags = ::fcntl(socket, F_GETFL, 0);
	return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetBufferSizes(int socket, int bytes)
{
	// Both options are tried even when the first fails, so one may stay set while false is
	// returned.
	const bool sendSet = ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0;
	const bool receiveSet = ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
	return sendSet && receiveSet;
}

void ShutdownBoth(int socket)
{
	if (socket >= 0)
		::shutdown(socket, SHUT_RDWR);
}

bool BindLoopback(int socket, uint16_t port)
{
	// INADDR_LOOPBACK is in host order; htonl gives the network order BindAddress stores.
	return BindAddress(socket, htonl(INADDR_LOOPBACK), port);
}

bool BindAddress(int socket, uint32_t address, uint16_t port)
{
	const sockaddr_in local = MakeAddress(address, port);
	return ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

ConnectStart StartConnect(int socket, uint32_t address, uint16_t port, int* error)
{
	*error = 0;
	if (address == 0)
	{
		*error = EADDRNOTAVAIL;
		return ConnectStart::Failed;
	}
	const sockaddr_in target = MakeAddress(address, port);
	if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0)
		return ConnectStart::Connected;
	// EINTR counts as pending like EINPROGRESS: the connect goes on and is finished by the wait
	// and PendingError.
	if (errno == EINPROGRESS || errno == EINTR)
		return ConnectStart::Pending;
	*error = errno;
	return ConnectStart::Failed;
}

bool Connect(int socket, uint32_t address, uint16_t port)
{
	if (address == 0)
		return false;
	const sockaddr_in target = MakeAddress(address, port);
	if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0)
		return true;
	if (errno != EINTR)
		return false;
	// An interrupted blocking connect goes on in the background.
	int error = 0;
	// True only when the wait succeeds, SO_ERROR can be read and it is 0.
	return WaitWritable(socket, -1) == WaitResult::Ready && PendingError(socket, &error) && error == 0;
}

bool PendingError(int socket, int* error)
{
	socklen_t length = sizeof(*error);
	return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, error, &length) == 0;
}

bool IsWouldBlockError(int error)
{
	// Both are tested because EAGAIN and EWOULDBLOCK may differ on some systems.
	return error == EAGAIN || error == EWOULDBLOCK;
}

bool IsInterruptedError(int error)
{
	return error == EINTR;
}
}  // namespace platform
