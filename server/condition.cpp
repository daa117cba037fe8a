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
	// One deadline, computed on entry, on the steady clock: a step of the wall
	// clock neither shortens nor lengthens the wait.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
	bool woken = true;
	{
		std::unique_lock<std::mutex> inner(mutex_);
		hold.unlock();
		if (timeout_ms < 0)
			condition_.wait(inner);
		else
			woken = condition_.wait_until(inner, deadline) == std::cv_status::no_timeout;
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
