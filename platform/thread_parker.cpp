#include "platform/thread_parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform
{
namespace
{
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");

int* Word(std::atomic<int>& state)
{
	return reinterpret_cast<int*>(&state);
}

// The calls return at once when the word no longer holds `expected`, and
// may return early (a signal, a stray wake); the caller looks again.
void FutexWait(std::atomic<int>& state, int expected)
{
	::syscall(SYS_futex, Word(state), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int>& state)
{
	::syscall(SYS_futex, Word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

void ThreadParker::Park()
{
	// A kept wake (1 -> 0) returns at once; otherwise 0 -> -1 and sleep.
	if (state_.fetch_sub(1, std::memory_order_acquire) == 1)
		return;
	for (;;)
	{
		FutexWait(state_, -1);
		int woken = 1;
		if (state_.compare_exchange_strong(woken, 0, std::memory_order_acquire))
			return;
	}
}

void ThreadParker::Unpark()
{
	if (state_.exchange(1, std::memory_order_release) == -1)
		FutexWakeOne(state_);
}
}  // namespace platform
