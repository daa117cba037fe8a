// Monotonic tick counter (milliseconds since some fixed point, never going
// back). Safe to call from any thread.
#pragma once

#include <cstdint>

namespace platform
{
	// CLOCK_MONOTONIC in milliseconds, plus the test offset below.
	int64_t TickCountMs();

	// Test seam: moves every later TickCountMs reading forward by ms (added to
	// what earlier calls added). Lets tests age sessions and time-outs without
	// sleeping. Safe from any thread; never used by the programs themselves.
	void AdvanceClockForTesting(int64_t ms);
	// Drops every offset added by AdvanceClockForTesting.
	void ResetClockForTesting();
}
