#pragma once

#include "IObject.h"

struct ScopedLockGuard;

// A condition variable. Waiters re-check their own condition after each wait.
class ICondition : public IObject
{
public:
	// Releases the guard's one level, waits, takes it again. timeout_ms < 0
	// waits without end, 0 does not wait. True when notified, false at the deadline.
	virtual bool Wait(ScopedLockGuard* lock, int timeout_ms = -1) = 0;
	virtual void NotifyOne() = 0;
	virtual void NotifyAll() = 0;
};
