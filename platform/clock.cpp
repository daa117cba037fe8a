#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace
{
	std::atomic<int64_t> g_testOffsetMs{0};
}

namespace platform
{
	int64_t TickCountMs()
	{
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000
			+ g_testOffsetMs.load(std::memory_order_relaxed);
	}

	void AdvanceClockForTesting(int64_t ms)
	{
		g_testOffsetMs.fetch_add(ms, std::memory_order_relaxed);
	}

	void ResetClockForTesting()
	{
		g_testOffsetMs.store(0, std::memory_order_relaxed);
	}
}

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
	Clock& SystemClock()
	{
		static TickClock clock;
		return clock;
	}
}
