#include "server/locks/condition.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "server/interface/ScopedLockGuard.h"
#include "server/locks/mutex.h"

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
		const uint64_t epoch = epoch_;
		hold.unlock();
		// Notified since entry: a NotifyAll, or a NotifyOne's wake-up that no
		// other waiter has taken. Kept as state, so that a notification that
		// comes while this waiter is between two real waits is not lost.
		const auto notified = [this, epoch] {
			if (epoch_ != epoch)
				return true;
			if (wakeups_ == 0)
				return false;
			--wakeups_;
			return true;
		};
		if (timeout_ms < 0)
			condition_.wait(inner, notified);
		else
		{
			// The clock is read again after each real wait it allows: a clock
			// that a test drives reaches the deadline only when moved there.
			while (!notified())
			{
				const int64_t left = deadline - clock_.NowMs();
				if (left <= 0)
				{
					woken = false;
					break;
				}
				condition_.wait_for(inner, std::chrono::milliseconds(clock_.RealWaitMs(left)));
			}
		}
		--waiters_;
		// A wake-up meant for a waiter that has timed out meanwhile is not
		// kept for those that come later.
		wakeups_ = std::min(wakeups_, waiters_);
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
		if (wakeups_ >= waiters_)
			return;  // nobody waiting, or every waiter has a wake-up already
		++wakeups_;
	}
	// All, as the woken one is whichever takes the wake-up first: a waiter
	// between two real waits may take it before one the signal reaches.
	condition_.notify_all();
}

void CCondition::NotifyAll()
{
	{
		std::lock_guard<std::mutex> inner(mutex_);
		if (waiters_ == 0)
			return;
		++epoch_;
		wakeups_ = 0;
	}
	condition_.notify_all();
}

int CCondition::Waiters()
{
	std::lock_guard<std::mutex> inner(mutex_);
	return waiters_;
}
