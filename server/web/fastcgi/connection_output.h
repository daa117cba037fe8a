// The answer side of one web-server connection: what its requests write goes
// to the socket at once as far as the socket takes it, and the rest waits in a
// bounded buffer of the connection, and past that in a temporary file of the
// connection (its spill), which the listener sends on when the socket is
// writable again. A worker therefore never waits for a slow peer, except for
// an action whose unsent output would outgrow both: that one waits in its
// send, counting the peer's progress.
//
// Not thread safe: used by the one thread that holds the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "server/interface/Types.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"

class IFile;
class IServer;

class ConnectionOutput : public FCGIProtocolDriver::OutputCallback
{
public:
	// The socket is owned (closed by the destructor, unsent bytes dropped).
	// bufferBytes bounds what is held unsent in memory; past it the unsent
	// bytes go to a temporary file (one of the server's, removed once it is
	// sent or the connection ends) of at most spillBytes (0: none). A send
	// that would hold more than both waits until the peer has taken enough,
	// failing once no byte has gone out for sendTimeoutMs of the clock (which
	// must outlive this). Failures are logged through the server (which must
	// outlive this; null: not logged, and no spill).
	ConnectionOutput(SOCKET_HANDLE connected, IServer* server, int64_t sendTimeoutMs, size_t bufferBytes,
		uint64_t spillBytes, platform::Clock& clock);
	~ConnectionOutput() override;
	ConnectionOutput(const ConnectionOutput&) = delete;
	ConnectionOutput& operator=(const ConnectionOutput&) = delete;

	// Queues the bytes after those still unsent, sending what the socket takes
	// now. On failure or time-out logs "Send failed in OutputCallback
	// ec=<errno>" (ETIMEDOUT for the time-out) and throws std::runtime_error;
	// after that, every later send throws at once.
	void Send(const void* data, size_t length) override;
	void SendRecord(const void* header, size_t headerLength, const void* content, size_t contentLength) override;
	// As Send, but held without waiting while the unsent bytes stay within
	// the bound plus kControlRoom.
	void SendControl(const void* data, size_t length) override;
	static const size_t kControlRoom = 64 * 1024;

	// Sends what the buffer and the spill hold, as far as the socket takes it
	// now. False when the connection failed (logged as above); then it cannot
	// go on.
	bool Flush();
	// Bytes written but not sent yet, in memory and in the spill.
	uint64_t Unsent() const { return MemoryUnsent() + SpillUnsent(); }
	// When a byte last went out (or, if later, when the unsent bytes began
	// to wait): the peer's progress, which its send time-out counts from.
	int64_t LastProgressMs() const { return lastProgressMs_; }
	bool Failed() const { return failed_; }
	// The last send found the socket full: the socket tells when it has room.
	bool Refused() const { return refused_; }

	const SOCKET_HANDLE socket;

private:
	size_t MemoryUnsent() const { return buffer_.size() - start_; }
	uint64_t SpillUnsent() const { return spillWriteAt_ - spillReadAt_; }
	// Sends from the buffer (refilled from the spill), then from the data,
	// without waiting; returns the bytes of the data sent. Throws on failure.
	size_t SendNow(const char* data, size_t length);
	// Holds the data after the unsent bytes, waiting while they do not fit.
	void WaitForRoom(const char* data, size_t length);
	// Holds as much of the data as fits now, in order after the unsent bytes:
	// in memory while nothing waits in the spill, then in the spill. Returns
	// the bytes held.
	size_t Store(const char* data, size_t length);
	void HoldInMemory(const char* data, size_t length);
	// Appends up to length bytes to the spill (opened when there is none);
	// returns the bytes written. A file that cannot be made or written is
	// logged once, and the connection spills no more.
	size_t Spill(const char* data, size_t length);
	// Moves the next piece of the spill into the empty buffer; throws when it
	// cannot be read back.
	void Refill();
	void CloseSpill();
	[[noreturn]] void Fail(int code);

	IServer* const server_;
	platform::Clock& clock_;
	const int64_t sendTimeoutMs_;
	const size_t bufferBytes_;
	const uint64_t spillBytes_;
	std::string buffer_;  // unsent bytes from start_ on
	size_t start_ = 0;
	IFile* spill_ = nullptr;     // the bytes after the buffer's, from spillReadAt_ on
	uint64_t spillReadAt_ = 0;
	uint64_t spillWriteAt_ = 0;  // its size
	bool spillBroken_ = false;   // a spill failed: none any more
	int64_t lastProgressMs_ = 0;
	bool failed_ = false;
	bool refused_ = false;
};
