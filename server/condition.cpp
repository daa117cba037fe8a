#include "condition.h"

#include <chrono>

#include "interface/ScopedLockGuard.h"
#include "mutex.h"

bool CCondition::Wait(ScopedLockGuard* lock, int timeout_ms)
{
	CLock* held = lock != nullptr ? dynamic_cast<CLock*>(lock->lock) : nullptr;
	if (held == nullptr || !held->hold().owns_lock())
		return false;
	MutexHold& hold = held->hold();
	if (timeout_ms < 0)
	{
		condition_.wait(hold);
		return true;
	}
	// One deadline on the system clock, computed on entry.
	const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeout_ms);
	return condition_.wait_until(hold, deadline) == std::cv_status::no_timeout;
}

void CCondition::NotifyOne()
{
	condition_.notify_one();
}

void CCondition::NotifyAll()
{
	condition_.notify_all();
}
