#include "server/condition.h"

#include <chrono>

#include "server/interface/ScopedLockGuard.h"
#include "server/mutex.h"

bool CCondition::Wait(ScopedLockGuard* lock, int timeout_ms)
{
	CLock* held = lock != nullptr ? dynamic_cast<CLock*>(lock->lock) : nullptr;
	if (held == nullptr || !held->hold().owns_lock())
		return false;
	MutexHold& hold = held->hold();
	// One deadline, computed on entry, on a monotonic clock: a step of the wall
	// clock neither shortens nor lengthens the wait.
	const int64_t deadline = timeout_ms < 0 ? 0 : clock_.NowMs() + timeout_ms;
	bool woken = true;
	{
		std::unique_lock<std::mutex> inner(mutex_);
		++waiters_;
		hold.unlock();
		if (timeout_ms < 0)
			condition_.wait(inner);
		else
		{
			// The clock is read again after each real wait it allows: a clock
			// that a test drives reaches the deadline only when moved there.
			for (;;)
			{
				const int64_t left = deadline - clock_.NowMs();
				if (left <= 0)
				{
					woken = false;
					break;
				}
				const auto real = std::chrono::milliseconds(clock_.RealWaitMs(left));
				if (condition_.wait_for(inner, real) == std::cv_status::no_timeout)
					break;
			}
		}
		--waiters_;
	}
	// Taken back after the condition's own mutex is let go: a notifier may
	// hold the caller's mutex while it takes the condition's.
	hold.lock();
	return woken;
}

void CCondition::NotifyOne()
{
	{
		std::lock_guard<std::mutex> inner(mutex_);
	}
	condition_.notify_one();
}

void CCondition::NotifyAll()
{
	{
		std::lock_guard<std::mutex> inner(mutex_);
	}
	condition_.notify_all();
}

int CCondition::Waiters()
{
	std::lock_guard<std::mutex> inner(mutex_);
	return waiters_;
}
