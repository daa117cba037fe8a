// A clock that stands still until the test moves it, for components that take
// a platform::Clock: their deadlines fall due only as the test advances time,
// never because the machine was slow. Header only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace test_support
{
class TestClock : public platform::Clock
{
public:
	explicit TestClock(int64_t startMs = 1000000) : now_(startMs) {}

	int64_t NowMs() override { return now_.load(); }
	// A waiter reads the clock again every few real milliseconds, so that an
	// advance reaches it soon without the clock knowing its waiters.
	int64_t RealWaitMs(int64_t leftMs) override { return leftMs < kPollMs ? leftMs : kPollMs; }

	// Moves the time forward by ms. Any thread.
	void Advance(int64_t ms) { now_ += ms; }

private:
	static const int64_t kPollMs = 5;
	std::atomic<int64_t> now_;
};
}  // namespace test_support
