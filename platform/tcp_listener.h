// Listening TCP sockets and the waits around them: make, bind and listen,
// accept, TCP_NODELAY, readiness waits with poll() (any descriptor number, no
// FD_SETSIZE limit), a wake-up descriptor that a waiting thread watches, and
// the minimal receive/send/close of an accepted socket.
//
// Every function is safe to call from any thread. Failures return false, -1 or
// a negative count; LastSocketError() then holds the errno of the failed call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform
{
const int kInvalidSocket = -1;

// errno of the calling thread's last failed call of this layer.
int LastSocketError();

// IPv4 stream socket; kInvalidSocket on failure.
int CreateTcpSocket();
bool SetReuseAddress(int socket);
// Binds to the port on every IPv4 address (INADDR_ANY). Port 0 picks a free one.
bool BindAllInterfaces(int socket, uint16_t port);
bool ListenOn(int socket, int backlog);
// Port the socket is bound to; 0 when it cannot be told.
uint16_t LocalPort(int socket);

// The steps of opening a listening socket, in their order.
enum class ListenStep
{
	Create,        // the socket could not be made
	ReuseAddress,  // SO_REUSEADDR could not be set
	Bind,          // the port could not be bound
	Listen,        // the socket could not listen
	Done           // it listens
};
// The one way a listening port is opened: an IPv4 stream socket, SO_REUSEADDR
// set, bound to the port on every IPv4 address (allInterfaces) or on
// 127.0.0.1, listening with the backlog. Returns the first step that failed,
// or Done; every step after a failed one is left out. *socket is the socket
// made (kInvalidSocket when none could be), the caller's to close, also after
// a failed step. Logs nothing: each caller says in its own lines what failed.
ListenStep OpenListeningSocket(uint16_t port, bool allInterfaces, int backlog, int* socket);

// Next connection; kInvalidSocket on failure. EINTR is retried. With
// peerAddress, the peer's IPv4 address in network byte order goes there (0
// when the peer is not IPv4).
int AcceptConnection(int listening, uint32_t* peerAddress = nullptr);
bool SetNoDelay(int socket);

const long kWouldBlock = -2;
// Receives at most n bytes: the count, 0 when the peer closed, -1 on error
// (EINTR is retried). With dontWait, kWouldBlock when nothing has arrived.
long ReceiveSome(int socket, char* buffer, size_t n, bool dontWait = false);
// Sends what the socket takes of the bytes: the count (0 for n == 0), -1 on
// error. Never raises SIGPIPE; EINTR is retried. With dontWait, kWouldBlock
// when the socket's buffer is full.
long SendSome(int socket, const char* data, size_t n, bool dontWait = false);
// As SendSome with the two buffers one after the other in one call (so a
// record's header and content leave in one segment); the count of bytes taken.
long SendSomeGathered(int socket, const char* first, size_t firstLength, const char* second, size_t secondLength,
	bool dontWait = false);
void CloseSocket(int socket);

// One descriptor to watch for readability; `readable` is set by PollReadable.
struct PollEntry
{
	int fd;
	bool readable;
};
// Waits up to timeout_ms (negative: without end) until one of the descriptors
// can be read (or has hung up / failed, so that a read reports it). Returns the
// number ready, 0 at the time-out, -1 on error (errno kept). A wait that a
// signal or a stop and continue cuts short goes on for the time left.
int PollReadable(PollEntry* entries, size_t count, int timeout_ms);

// A descriptor that becomes readable when signalled, for waking a thread that
// sits in PollReadable. Signal is async-safe and may be called from any
// thread; Drain only by the waiting thread.
class WakeupDescriptor
{
public:
	WakeupDescriptor();
	~WakeupDescriptor();
	WakeupDescriptor(const WakeupDescriptor&) = delete;
	WakeupDescriptor& operator=(const WakeupDescriptor&) = delete;

	// -1 when it could not be made (then the waiter only has its time-out).
	int fd() const { return fd_; }
	void Signal();
	// Makes it unreadable again until the next Signal.
	void Drain();

private:
	int fd_;
};
}  // namespace platform
