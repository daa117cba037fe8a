// A clock on which waiting takes no real time: whoever waits on it moves it to
// the end of the wait at once, and the clock records each wait. For
// components that take a platform::Clock, so that a test sees exactly how long
// they waited (a throttler's sleeps, a pipe's time-out) without waiting.
// Header only; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace test_support
{
class WaitlessClock : public platform::Clock
{
public:
	explicit WaitlessClock(int64_t startMs = 5000000) : now_(startMs) {}

	int64_t NowMs() override { return now_.load(); }
	int64_t RealWaitMs(int64_t leftMs) override
	{
		std::lock_guard<std::mutex> hold(lock_);
		waits_.push_back(leftMs);
		if (leftMs > 0)
			now_ += leftMs;
		return 0;
	}

	// Moves the time by ms (back when negative, as a clock that went back).
	void Advance(int64_t ms) { now_ += ms; }
	// The waits so far, in milliseconds on this clock, in the order begun.
	std::vector<int64_t> Waits()
	{
		std::lock_guard<std::mutex> hold(lock_);
		return waits_;
	}
	// The sum of the waits so far.
	int64_t Waited()
	{
		int64_t sum = 0;
		for (int64_t ms : Waits())
			sum += ms > 0 ? ms : 0;
		return sum;
	}

private:
	std::atomic<int64_t> now_;
	std::mutex lock_;
	std::vector<int64_t> waits_;
};
}  // namespace test_support
