#include "server/pipes/pipe_throttler.h"


namespace
{
const int64_t kWindowMs = 1000;
const uint32_t kMaxSleepMs = 1000;
}

PipeThrottler::PipeThrottler(size_t bytes_per_second, platform::Clock& clock)
	: clock_(clock), limit_(bytes_per_second)
{
}

PipeThrottler::~PipeThrottler() = default;

void PipeThrottler::SetLimit(size_t bytes_per_second)
{
	HostLock guard(lock_);
	limit_ = bytes_per_second;
}

bool PipeThrottler::CountBytes(size_t bytes, bool wait)
{
	HostLock guard(lock_);
	if (limit_ == 0)
		return true;

	int64_t now = clock_.NowMs();
	if (now - windowStart_ > kWindowMs)
	{
		windowStart_ = now;
		counted_ = 0;
	}
	counted_ += bytes;

	int64_t elapsed = now - windowStart_;
	if (elapsed == 0)
		elapsed = 10;  // a window just begun still lets a few bytes through
	// The milliseconds that the counted bytes may take at the limit.
	const size_t target = counted_ * 1000 / limit_;

	if (elapsed > 0)
	{
		if (counted_ * 1000 / static_cast<size_t>(elapsed) <= limit_)
			return true;
		uint32_t sleep = static_cast<uint32_t>(target - static_cast<size_t>(elapsed));
		if (sleep > kMaxSleepMs)
			sleep = kMaxSleepMs;
		if (sleep == 0)
			return true;
		if (wait)
		{
			clock_.SleepMs(sleep);
			int64_t after = clock_.NowMs();
			if (after - windowStart_ > kWindowMs)
			{
				counted_ = 0;
				windowStart_ = after;
			}
		}
		return false;
	}

	// The tick counter went back: start over after one full wait.
	if (counted_ < limit_)
		return true;
	if (wait)
		clock_.SleepMs(static_cast<int64_t>(target));
	counted_ = 0;
	windowStart_ = clock_.NowMs();
	return false;
}
