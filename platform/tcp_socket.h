// Outgoing TCP connections and the per-socket waits and options around them:
// IPv4 name look-up, connect with a time-out, readiness waits with poll() (any
// descriptor number, no FD_SETSIZE limit), buffer sizes, blocking mode,
// shutdown, loopback bind and the peer's address. Making, binding, accepting,
// receiving, sending and closing sockets live in tcp_listener.h.
//
// Every function is safe to call from any thread. Addresses are IPv4 in
// network byte order.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{
// The text read as a dotted IPv4 address, else the first IPv4 address of a
// host-name look-up; 0 (0.0.0.0) when the look-up fails.
uint32_t ResolveIPv4(const std::string& text);
// Dotted-decimal form ("127.0.0.1").
std::string FormatIPv4(uint32_t address);
// The connected peer's address in dotted-decimal form; "" when it cannot be told.
std::string PeerAddress(int socket);

enum class WaitResult
{
	Ready,
	TimedOut,
	Failed
};
// Waits for one socket. timeout_ms negative waits without end, 0 only polls.
// Readable also when the peer hung up or the socket failed (so that the next
// receive reports it); writable likewise. An invalid socket fails. EINTR
// waits on for the rest of the time.
WaitResult WaitReadable(int socket, int timeout_ms);
WaitResult WaitWritable(int socket, int timeout_ms);

bool SetNonBlocking(int socket);
// SO_SNDBUF and SO_RCVBUF; false when either fails.
bool SetBufferSizes(int socket, int bytes);
// Both directions; the descriptor stays open.
void ShutdownBoth(int socket);
// Binds to the port on 127.0.0.1 only.
bool BindLoopback(int socket, uint16_t port);
// Binds to the port on one local address (a connection's source address, say
// 127.0.0.2 of the loopback network); port 0 picks a free one.
bool BindAddress(int socket, uint32_t address, uint16_t port);

enum class ConnectStart
{
	Connected,   // connected at once
	Pending,     // in progress: wait for writability, then PendingError
	Failed       // *error holds the reason
};
// connect() on a socket already made non-blocking. As on the original
// platform, 0.0.0.0 is no destination and fails (EADDRNOTAVAIL).
ConnectStart StartConnect(int socket, uint32_t address, uint16_t port, int* error);
// Blocking connect; false on failure (0.0.0.0 always fails).
bool Connect(int socket, uint32_t address, uint16_t port);
// SO_ERROR of the socket into *error; false when it cannot be read.
bool PendingError(int socket, int* error);

// True for the "would block" results of a non-blocking call (EAGAIN,
// EWOULDBLOCK) and for an interrupted call (EINTR).
bool IsWouldBlockError(int error);
bool IsInterruptedError(int error);
}  // namespace platform
