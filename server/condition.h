// CCondition: the host's ICondition, on the standard condition variable for
// any lock type (waiting on the Boost.Thread hold of a CLock). Made by IServer::NewCondition; any thread may call any
// operation; the notifying thread need not hold the mutex.
#pragma once

#include <condition_variable>

#include "interface/ICondition.h"

class CCondition : public ICondition
{
public:
	CCondition() = default;
	CCondition(const CCondition&) = delete;
	CCondition& operator=(const CCondition&) = delete;

	WENDRO_IOBJECT_RELEASE

	// lock must hold a CLock from this host's IMutex::LockScoped; exactly that
	// one level is given up during the wait (further levels of the same thread
	// stay held). timeout_ms < 0 waits without end; 0 gives the level up and
	// takes it back without waiting. The deadline is computed once, on entry.
	// False at the deadline, or at once for a guard without a lock; true when
	// woken (a spurious wake-up also counts: waiters re-check their own
	// condition).
	bool Wait(ScopedLockGuard* lock, int timeout_ms = -1) override;
	// Notifications that find nobody waiting are not kept.
	void NotifyOne() override;
	void NotifyAll() override;

private:
	std::condition_variable_any condition_;
};
