// A wait on descriptors that a signal cuts short is run again for the time
// that is left. Linux ends some waits (epoll_wait among them) with EINTR after
// the process was stopped and continued (Ctrl-Z then fg, a debugger or strace
// attaching) even when no handler runs, and every wait when a handler runs:
// neither is a failure of the wait, so callers see only ready, time-out or a
// real failure. For the sources of this layer only.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace platform
{
// wait(ms) makes the system call with a time-out of ms (negative: without
// end) and returns its result, negative with errno set when it failed.
template <typename Wait>
int WaitPastInterrupts(int timeoutMs, Wait wait)
{
	const int64_t deadline = timeoutMs > 0 ? TickCountMs() + timeoutMs : 0;
	int remaining = timeoutMs;
	for (;;)
	{
		const int result = wait(remaining);
		if (result >= 0 || errno != EINTR)
			return result;
		if (timeoutMs > 0)
		{
			const int64_t left = deadline - TickCountMs();
			remaining = left > 0 ? static_cast<int>(left) : 0;
		}
	}
}
}  // namespace platform
