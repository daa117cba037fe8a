// The answer side of one web-server connection: what its requests write goes
// to the socket at once as far as the socket takes it, and the rest waits in a
// bounded buffer of the connection, which the listener sends on when the
// socket is writable again. A worker therefore never waits for a slow peer,
// except for an action whose unsent output would outgrow the buffer: that one
// waits in its send, counting the peer's progress.
//
// Not thread safe: used by the one thread that holds the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "server/interface/Types.h"
#include "server/web/fcgi_protocol_driver.h"

class IServer;

class ConnectionOutput : public FCGIProtocolDriver::OutputCallback
{
public:
	// The socket is owned (closed by the destructor, unsent bytes dropped).
	// bufferBytes bounds what is held unsent; a send that would hold more
	// waits until the peer has taken enough, failing once no byte has gone
	// out for sendTimeoutMs of the clock (which must outlive this). Failures
	// are logged through the server (which must outlive this; null: not
	// logged).
	ConnectionOutput(SOCKET_HANDLE connected, IServer* server, int64_t sendTimeoutMs, size_t bufferBytes,
		platform::Clock& clock = platform::SystemClock());
	~ConnectionOutput() override;
	ConnectionOutput(const ConnectionOutput&) = delete;
	ConnectionOutput& operator=(const ConnectionOutput&) = delete;

	// Queues the bytes after those still unsent, sending what the socket takes
	// now. On failure or time-out logs "Send failed in OutputCallback
	// ec=<errno>" (ETIMEDOUT for the time-out) and throws std::runtime_error;
	// after that, every later send throws at once.
	void Send(const void* data, size_t length) override;
	void SendRecord(const void* header, size_t headerLength, const void* content, size_t contentLength) override;

	// Sends what the buffer holds, as far as the socket takes it now. False
	// when the connection failed (logged as above); then it cannot go on.
	bool Flush();
	// Bytes written but not sent yet.
	size_t Unsent() const { return buffer_.size() - start_; }
	// When a byte last went out (or, if later, when the unsent bytes began
	// to wait): the peer's progress, which its send time-out counts from.
	int64_t LastProgressMs() const { return lastProgressMs_; }
	bool Failed() const { return failed_; }
	// The last send found the socket full: the socket tells when it has room.
	bool Refused() const { return refused_; }

	const SOCKET_HANDLE socket;

private:
	// Sends from the buffer, then from the data, without waiting; returns the
	// bytes of the data sent. Throws on failure.
	size_t SendNow(const char* data, size_t length);
	// Waits until the buffer and the data's unsent rest fit the bound.
	void WaitForRoom(const char* data, size_t length);
	void Hold(const char* data, size_t length);
	[[noreturn]] void Fail(int code);

	IServer* const server_;
	platform::Clock& clock_;
	const int64_t sendTimeoutMs_;
	const size_t bufferBytes_;
	std::string buffer_;  // unsent bytes from start_ on
	size_t start_ = 0;
	int64_t lastProgressMs_ = 0;
	bool failed_ = false;
	bool refused_ = false;
};
