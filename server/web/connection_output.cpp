/*
 * Sends a connection's answer without blocking where it can, and holds what the socket refuses in
 * one string whose unsent part starts at start_. Send and SendRecord write to the socket directly
 * only when nothing is held, so bytes keep their order. If the held bytes plus the rest would pass
 * bufferBytes_, the caller waits in WaitForRoom. Every failure goes through Fail, which logs once
 * and throws; Flush turns that throw into false.
 */
#include "server/web/connection_output.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "server/interface/IServer.h"
#include "platform/clock.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace
{
// A drained buffer keeps at most this much room, so that a thousand kept
// connections do not each hold the largest answer they once buffered.
const size_t kKeptRoom = 65536;
}  // namespace

ConnectionOutput::ConnectionOutput(SOCKET_HANDLE connected, IServer* server, int64_t sendTimeoutMs, size_t bufferBytes,
	platform::Clock& clock)
	: socket(connected), server_(server), clock_(clock), sendTimeoutMs_(sendTimeoutMs), bufferBytes_(bufferBytes)
{
}

ConnectionOutput::~ConnectionOutput()
{
	platform::CloseSocket(socket);
}

void ConnectionOutput::Fail(int code)
{
	if (!failed_)
	{
		failed_ = true;
		if (server_ != nullptr)
			server_->Log("Send failed in OutputCallback ec=" + std::to_string(code), LL_INFO);
	}
	throw std::runtime_error("Send failed in OutputCallback");
}

bool ConnectionOutput::Flush()
{
	if (failed_)
		return false;
	try
	{
		SendNow(nullptr, 0);
	}
	catch (const std::runtime_error&)
	{
		return false;
	}
	return true;
}

size_t ConnectionOutput::SendNow(const char* data, size_t length)
{
	// A refused send returns here before the data is touched, so new bytes never go out ahead of
	// held ones.
	while (Unsent() > 0)
	{
		const long n = platform::SendSome(socket, buffer_.data() + start_, Unsent(), true);
		refused_ = n == platform::kWouldBlock;
		if (refused_)
			return 0;
		if (n < 0)
			Fail(platform::LastSocketError());
		start_ += static_cast<size_t>(n);
		lastProgressMs_ = clock_.NowMs();
	}
	if (start_ > 0)
	{
		start_ = 0;
		if (buffer_.capacity() > kKeptRoom)
			std::string().swap(buffer_);
		else
			buffer_.clear();
	}
	if (length == 0)
		return 0;
	const long n = platform::SendSome(socket, data, length, true);
	refused_ = n == platform::kWouldBlock;
	if (refused_)
		return 0;
	if (n < 0)
		Fail(platform::LastSocketError());
	if (n > 0)
		lastProgressMs_ = clock_.NowMs();
	return static_cast<size_t>(n);
}

void ConnectionOutput::WaitForRoom(const char* data, size_t length)
{
	size_t sent = 0;
	// Example: with a bound of 65536, a send of 100000 bytes of which the socket took 30000 leaves
	// 70000, which is over the bound, so the caller waits; once 10000 more go out, the remaining
	// 60000 fits and is held.
	while (Unsent() + (length - sent) > bufferBytes_)
	{
		// The deadline counts from the last byte the peer took, not from the start of this wait,
		// so a peer that keeps taking bytes keeps the send alive.
		const int64_t left = lastProgressMs_ + sendTimeoutMs_ - clock_.NowMs();
		if (left <= 0)
			Fail(ETIMEDOUT);
		// The wait is capped at 1 << 30 ms so it fits the int. A wait that ends neither Ready nor
		// Failed loops back to check the deadline again.
		const platform::WaitResult waited = platform::WaitWritable(socket, static_cast<int>(std::min<int64_t>(clock_.RealWaitMs(left), 1 << 30)));
		if (waited == platform::WaitResult::Failed)
			Fail(platform::LastSocketError());
		if (waited == platform::WaitResult::Ready)
			sent += SendNow(data + sent, length - sent);
	}
	Hold(data + sent, length - sent);
}

void ConnectionOutput::Hold(const char* data, size_t length)
{
	if (length == 0)
		return;
	if (Unsent() == 0)
	{
		// The peer's time starts now: nothing of this was refused before.
		lastProgressMs_ = clock_.NowMs();
		buffer_.clear();
		start_ = 0;
	}
	else if (start_ > buffer_.size() / 2)
	{
		// Sent bytes are dropped only once they make up more than half the string (for example,
		// size 1000 with start_ at 600), so each append does not have to move the tail.
		buffer_.erase(0, start_);
		start_ = 0;
	}
	buffer_.append(data, length);
}

void ConnectionOutput::Send(const void* data, size_t length)
{
	if (failed_)
		Fail(0);
	const char* bytes = static_cast<const char*>(data);
	if (Unsent() > 0)
		SendNow(nullptr, 0);
	const size_t sent = Unsent() > 0 ? 0 : SendNow(bytes, length);
	if (Unsent() == 0 && sent == length)
		return;
	if (Unsent() == 0)
		lastProgressMs_ = clock_.NowMs();
	WaitForRoom(bytes + sent, length - sent);
}

void ConnectionOutput::SendRecord(const void* header, size_t headerLength, const void* content, size_t contentLength)
{
	if (failed_)
		Fail(0);
	if (Unsent() > 0)
		SendNow(nullptr, 0);
	if (Unsent() > 0)
	{
		// Behind bytes still waiting: the record joins them.
		Send(header, headerLength);
		Send(content, contentLength);
		return;
	}
	long n = platform::SendSomeGathered(socket, static_cast<const char*>(header), headerLength,
		static_cast<const char*>(content), contentLength, true);
	refused_ = n == platform::kWouldBlock;
	if (refused_)
		n = 0;
	else if (n < 0)
		Fail(platform::LastSocketError());
	lastProgressMs_ = clock_.NowMs();
	size_t sent = static_cast<size_t>(n);
	if (sent < headerLength)
	{
		WaitForRoom(static_cast<const char*>(header) + sent, headerLength - sent);
		sent = headerLength;
	}
	// Example: header 8, content 100, n of 50: the content resumes at offset 42 with 58 bytes
	// left. If the header was cut short, all of the content follows it through WaitForRoom.
	if (sent - headerLength < contentLength)
		WaitForRoom(static_cast<const char*>(content) + (sent - headerLength), contentLength - (sent - headerLength));
}
