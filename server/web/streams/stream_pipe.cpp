#include "server/web/streams/stream_pipe.h"

#include <algorithm>
#include <cstdint>

#include "server/interface/IPipeThrottler.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace
{
const size_t kStringReadSize = 8192;
}

CStreamPipe::CStreamPipe(SOCKET_HANDLE socket, platform::Clock& clock) : socket_(socket), clock_(clock) {}

CStreamPipe::~CStreamPipe()
{
	CloseSocket();
}

void CStreamPipe::CloseSocket()
{
	if (socket_ != platform::kInvalidSocket)
		platform::CloseSocket(socket_);
	socket_ = platform::kInvalidSocket;
}

int64_t CStreamPipe::DeadlineAfter(int timeout_ms)
{
	return timeout_ms < 0 ? -1 : clock_.NowMs() + timeout_ms;
}

platform::WaitResult CStreamPipe::WaitUntil(bool forWriting, int64_t deadlineMs)
{
	for (;;)
	{
		int waitMs = -1;
		if (deadlineMs >= 0)
		{
			const int64_t left = std::max<int64_t>(0, deadlineMs - clock_.NowMs());
			waitMs = static_cast<int>(std::min<int64_t>(clock_.RealWaitMs(left), 1 << 30));
		}
		const platform::WaitResult result =
			forWriting ? platform::WaitWritable(socket_, waitMs) : platform::WaitReadable(socket_, waitMs);
		// A clock that is read again before it is due (a test's) wakes the
		// wait early; the time-out is the clock's.
		if (result != platform::WaitResult::TimedOut || deadlineMs - clock_.NowMs() <= 0)
			return result;
	}
}

bool CStreamPipe::AskThrottlers(const std::vector<IPipeThrottler*>& throttlers, size_t bytes, bool wait)
{
	for (IPipeThrottler* throttler : throttlers)
	{
		if (!throttler->CountBytes(bytes, wait))
			return false;
	}
	return true;
}

size_t CStreamPipe::Read(std::string* out, int timeout_ms)
{
	char buffer[kStringReadSize];
	const size_t got = Read(buffer, sizeof(buffer), timeout_ms);
	if (got > 0)
		out->assign(buffer, got);
	return got;
}

size_t CStreamPipe::Read(char* buffer, size_t n, int timeout_ms)
{
	const platform::WaitResult wait = WaitUntil(false, DeadlineAfter(timeout_ms));
	if (wait == platform::WaitResult::Failed)
	{
		errorFlag_ = true;
		return 0;
	}
	if (wait == platform::WaitResult::TimedOut || n == 0)
		return 0;
	const long got = platform::ReceiveSome(socket_, buffer, n);
	if (got > 0)
	{
		transferredBytes_ += static_cast<size_t>(got);
		// Over the limit the throttler sleeps; the bytes are delivered all the same.
		AskThrottlers(receiveThrottlers_, static_cast<size_t>(got), true);
		return static_cast<size_t>(got);
	}
	// 0 is a peer that closed; an error that is neither would-block nor an
	// interruption is a broken connection.
	const int error = got == 0 ? 0 : platform::LastSocketError();
	if (got == 0 || (!platform::IsWouldBlockError(error) && !platform::IsInterruptedError(error)))
		errorFlag_ = true;
	return 0;
}

bool CStreamPipe::Write(const std::string& data, int timeout_ms)
{
	return Write(data.data(), data.size(), timeout_ms);
}

bool CStreamPipe::Write(const char* data, size_t n, int timeout_ms)
{
	// The whole message shares the caller's time-out: a peer that stops reading
	// part-way holds the caller (a service worker and every client it serves)
	// no longer than that. Sends never block in the kernel (a blocking socket
	// would wait there for the whole rest), so each wait sees the time left.
	const int64_t deadline = DeadlineAfter(timeout_ms);
	bool partSent = false;
	for (;;)
	{
		const platform::WaitResult wait = WaitUntil(true, deadline);
		if (wait == platform::WaitResult::Failed)
		{
			errorFlag_ = true;
			return false;
		}
		if (wait == platform::WaitResult::TimedOut)
		{
			// A message cut in the middle leaves the stream unusable.
			if (partSent)
				errorFlag_ = true;
			return false;
		}
		const long sent = platform::SendSome(socket_, data, n, true);
		if (sent == platform::kWouldBlock)
		{
			// Before anything went out the caller may try again later; after
			// a part, only the rest keeps the stream whole.
			if (!partSent)
				return false;
			continue;
		}
		if (sent < 0)
		{
			errorFlag_ = true;
			return false;
		}
		const size_t count = static_cast<size_t>(sent);
		transferredBytes_ += count;
		AskThrottlers(sendThrottlers_, count, true);
		if (count >= n)
			return true;
		data += count;
		n -= count;
		partSent = partSent || count > 0;
	}
}

bool CStreamPipe::IsWritable(int timeout_ms)
{
	if (!AskThrottlers(sendThrottlers_, 0, false))
		return false;
	const platform::WaitResult wait = WaitUntil(true, DeadlineAfter(timeout_ms));
	if (wait == platform::WaitResult::Failed)
		errorFlag_ = true;
	return wait == platform::WaitResult::Ready;
}

bool CStreamPipe::IsReadable(int timeout_ms)
{
	if (!AskThrottlers(receiveThrottlers_, 0, false))
		return false;
	const platform::WaitResult wait = WaitUntil(false, DeadlineAfter(timeout_ms));
	if (wait == platform::WaitResult::Failed)
		errorFlag_ = true;
	return wait == platform::WaitResult::Ready;
}

bool CStreamPipe::HasError()
{
	return errorFlag_;
}

void CStreamPipe::Shutdown()
{
	platform::ShutdownBoth(socket_);
}

size_t CStreamPipe::QueuedMessages()
{
	return 0;
}

void CStreamPipe::AddThrottler(IPipeThrottler* throttler)
{
	receiveThrottlers_.push_back(throttler);
	sendThrottlers_.push_back(throttler);
}

void CStreamPipe::AddSendThrottler(IPipeThrottler* throttler)
{
	sendThrottlers_.push_back(throttler);
}

void CStreamPipe::AddReceiveThrottler(IPipeThrottler* throttler)
{
	receiveThrottlers_.push_back(throttler);
}

size_t CStreamPipe::TransferredBytes()
{
	return transferredBytes_;
}

void CStreamPipe::ResetTransferredBytes()
{
	transferredBytes_ = 0;
}
