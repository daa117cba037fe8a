// Monotonic tick counter (milliseconds since some fixed point, never going
// back) and the clock seam that components keep their deadlines in. Safe to
// call from any thread.
#pragma once

#include <cstdint>

namespace platform
{
	// CLOCK_MONOTONIC in milliseconds.
	int64_t TickCountMs();
	// The wall clock: whole seconds since 1970-01-01 00:00 UTC.
	int64_t NowSeconds();
	// Blocks the calling thread for that many real milliseconds.
	void SleepMs(unsigned int milliseconds);

	// The time a component keeps its deadlines in, handed to it so that a
	// test can drive that time (tests/support/test_clock.h). Implementations
	// are safe to call from any thread.
	class Clock
	{
	public:
		virtual ~Clock() = default;
		// Milliseconds, never going back.
		virtual int64_t NowMs() = 0;
		// How long, in real milliseconds, a wait for something due leftMs from
		// now on this clock may block before it reads the clock again (a wait
		// is woken early by what it waits for, never late by this clock).
		virtual int64_t RealWaitMs(int64_t leftMs) = 0;

		// Blocks the calling thread until ms have passed on this clock, in real
		// sleeps of RealWaitMs steps: a pause a component takes (a retry's, a
		// throttler's) is as long as this clock says, and a test's clock
		// decides it. ms <= 0 returns at once.
		void SleepMs(int64_t ms);
	};

	// TickCountMs, waited on in real time. The one the programs use.
	Clock& SystemClock();
}
