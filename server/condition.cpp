#include "condition.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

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
	// Boost turns the relative time into one deadline on entry.
	return condition_.timed_wait(hold, boost::posix_time::milliseconds(timeout_ms));
}

void CCondition::NotifyOne()
{
	condition_.notify_one();
}

void CCondition::NotifyAll()
{
	condition_.notify_all();
}
