/*
 * Supplies the monotonic millisecond tick, wall-clock seconds and plain sleeps; Clock::SleepMs
 * waits in steps against its own NowMs, and SystemClock is the tick-based Clock.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace
{
	class TickClock : public platform::Clock
	{
	public:
		int64_t NowMs() override { return platform::TickCountMs(); }
		int64_t RealWaitMs(int64_t leftMs) override { return leftMs; }
	};
}

namespace platform
{
	int64_t TickCountMs()
	{
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
	}

	int64_t NowSeconds()
	{
		struct timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		return static_cast<int64_t>(now.tv_sec);
	}

	void SleepMs(unsigned int milliseconds)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
	}

	void Clock::SleepMs(int64_t ms)
	{
		// Example: ms 500 at NowMs 1000 sets until 1500; each pass sleeps RealWaitMs(left) and
		// recomputes left; ms 0 or less sleeps not at all.
		const int64_t until = NowMs() + ms;
		for (int64_t left = ms; left > 0; left = until - NowMs())
			platform::SleepMs(static_cast<unsigned int>(RealWaitMs(left)));
	}

	Clock& SystemClock()
	{
		static TickClock clock;
		return clock;
	}
}
