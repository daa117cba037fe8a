#include "server/pipes/memory_pipe.h"

#include <cstring>

#include "server/interface/ICondition.h"
#include "server/locks/condition.h"

CMemoryPipe::CMemoryPipe(platform::Clock& clock)
	: clock_(clock), signal_(new CCondition(platform::SystemClock()))
{
}

CMemoryPipe::~CMemoryPipe()
{
	signal_->Release();
}

namespace
{
// Counts a reader as waiting for as long as it is in scope; made and dropped
// with the pipe's lock held.
class CountedWaiter
{
public:
	explicit CountedWaiter(size_t& count) : count_(count) { ++count_; }
	~CountedWaiter() { --count_; }
	CountedWaiter(const CountedWaiter&) = delete;
	CountedWaiter& operator=(const CountedWaiter&) = delete;

private:
	size_t& count_;
};
}  // namespace

bool CMemoryPipe::WaitOnce(HostLock& hold, int timeout_ms)
{
	if (timeout_ms < 0)
		return hold.Wait(*signal_, -1);
	const int64_t deadline = clock_.NowMs() + timeout_ms;
	// A message written just as one real-time step ran out ends the wait too.
	while (messages_.empty())
	{
		const int64_t left = deadline - clock_.NowMs();
		if (left <= 0)
			return false;
		// The clock may be read again before it is due (a test's clock); only
		// a wake-up ends the one wait early.
		if (hold.Wait(*signal_, static_cast<int>(clock_.RealWaitMs(left))))
			return true;
	}
	return true;
}

bool CMemoryPipe::WaitForMessage(HostLock& hold, int timeout_ms)
{
	if (timeout_ms == 0 || !messages_.empty())
		return !messages_.empty();
	CountedWaiter counted(waitingReaders_);
	if (timeout_ms < 0)
	{
		while (messages_.empty())
			hold.Wait(*signal_, -1);
		return true;
	}

	int64_t now = clock_.NowMs();
	const int64_t deadline = now + timeout_ms;
	while (messages_.empty())
	{
		if (now >= deadline)
			return false;
		// A wake-up whose message another reader took waits for the rest.
		hold.Wait(*signal_, static_cast<int>(clock_.RealWaitMs(deadline - now)));
		now = clock_.NowMs();
	}
	return true;
}

size_t CMemoryPipe::Read(std::string* out, int timeout_ms)
{
	HostLock hold(lock_);
	if (!WaitForMessage(hold, timeout_ms))
		return 0;
	*out = std::move(messages_.front());
	messages_.pop_front();
	return out->size();
}

size_t CMemoryPipe::Read(char* buffer, size_t n, int timeout_ms)
{
	HostLock hold(lock_);
	if (!WaitForMessage(hold, timeout_ms))
		return 0;
	std::string& front = messages_.front();
	if (front.size() <= n)
	{
		size_t length = front.size();
		if (length > 0)
			memcpy(buffer, front.data(), length);
		messages_.pop_front();
		return length;
	}
	// The rest stays at the front as the oldest message.
	if (n > 0)
		memcpy(buffer, front.data(), n);
	front.erase(0, n);
	return n;
}

bool CMemoryPipe::Write(const std::string& data, int)
{
	HostLock hold(lock_);
	messages_.push_back(data);
	signal_->NotifyOne();
	return true;
}

bool CMemoryPipe::Write(const char* data, size_t n, int)
{
	HostLock hold(lock_);
	messages_.emplace_back(data, n);
	signal_->NotifyOne();
	return true;
}

bool CMemoryPipe::IsWritable(int)
{
	return true;
}

bool CMemoryPipe::IsReadable(int timeout_ms)
{
	HostLock hold(lock_);
	if (messages_.empty() && timeout_ms != 0)
	{
		CountedWaiter counted(waitingReaders_);
		WaitOnce(hold, timeout_ms);
	}
	return !messages_.empty();
}

bool CMemoryPipe::HasError()
{
	return false;
}

size_t CMemoryPipe::QueuedMessages()
{
	HostLock hold(lock_);
	return messages_.size();
}

size_t CMemoryPipe::WaitingReaders()
{
	HostLock hold(lock_);
	return waitingReaders_;
}

size_t CMemoryPipe::TransferredBytes()
{
	return 0;
}

// A memory pipe has no socket to shut down and no traffic to throttle or count.
void CMemoryPipe::Shutdown() {}
void CMemoryPipe::AddThrottler(IPipeThrottler*) {}
void CMemoryPipe::AddSendThrottler(IPipeThrottler*) {}
void CMemoryPipe::AddReceiveThrottler(IPipeThrottler*) {}
void CMemoryPipe::ResetTransferredBytes() {}
