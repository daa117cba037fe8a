#include "platform/thread_parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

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
void FutexWait(std::atomic<int>& state, int expected, const timespec* relative = nullptr)
{
	::syscall(SYS_futex, Word(state), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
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

bool ThreadParker::ParkFor(int64_t ms)
{
	if (state_.fetch_sub(1, std::memory_order_acquire) == 1)
		return true;
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	for (;;)
	{
		const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
		if (left.count() <= 0)
		{
			// Back to running unless a wake came meanwhile (1), which this
			// return takes.
			int asleep = -1;
			if (state_.compare_exchange_strong(asleep, 0, std::memory_order_acquire))
				return false;
			state_.store(0, std::memory_order_relaxed);
			return true;
		}
		timespec relative{};
		relative.tv_sec = static_cast<time_t>(left.count() / 1000000000);
		relative.tv_nsec = static_cast<long>(left.count() % 1000000000);
		FutexWait(state_, -1, &relative);
		int woken = 1;
		if (state_.compare_exchange_strong(woken, 0, std::memory_order_acquire))
			return true;
	}
}

void ThreadParker::Unpark()
{
	if (state_.exchange(1, std::memory_order_release) == -1)
		FutexWakeOne(state_);
}
}  // namespace platform
