// CCondition: the host's ICondition, on a standard condition variable with a
// mutex of its own (waiting gives up the Boost.Thread hold of a CLock). Made by
// IServer::NewCondition (on the system clock) or by a component that keeps its
// deadlines on a clock of its own; any thread may call any operation; the
// notifying thread need not hold the mutex.
//
// Lock order: the caller's IMutex, then the condition's own mutex (innermost,
// held only for an instant; never while the caller's hold is taken back).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "server/interface/ICondition.h"

class CCondition : public ICondition
{
public:
	// Timed waits keep their deadlines on clock, which must outlive the condition.
	explicit CCondition(platform::Clock& clock) : clock_(clock) {}
	CCondition(const CCondition&) = delete;
	CCondition& operator=(const CCondition&) = delete;

	WENDRO_IOBJECT_RELEASE

	// lock must hold a CLock from this host's IMutex::LockScoped; exactly that
	// one level is given up during the wait (further levels of the same thread
	// stay held). timeout_ms < 0 waits without end; 0 gives the level up and
	// takes it back without waiting. The deadline is computed once, on entry,
	// on the condition's clock.
	// False at the deadline, or at once for a guard without a lock; true when
	// woken (a spurious wake-up also counts: waiters re-check their own
	// condition).
	bool Wait(ScopedLockGuard* lock, int timeout_ms = -1) override;
	// Notifications that find nobody waiting are not kept.
	void NotifyOne() override;
	void NotifyAll() override;

	// Threads inside Wait that have given up their level (tests: a waiter
	// counted here is reached by a notification issued from now on).
	int Waiters();

private:
	platform::Clock& clock_;
	// A waiter takes mutex_ before it gives up the caller's level, and a
	// notifier records its notification under mutex_ (an epoch for NotifyAll,
	// a wake-up for NotifyOne) before it signals: a waiter that has given up
	// its level sees every notification issued from then on, also one that
	// comes between two of its real waits. The signal itself goes out without
	// mutex_, so the woken thread does not block on it at once.
	std::mutex mutex_;
	std::condition_variable condition_;
	int waiters_ = 0;      // guarded by mutex_
	uint64_t epoch_ = 0;   // guarded by mutex_: NotifyAll calls that found a waiter
	int wakeups_ = 0;      // guarded by mutex_: NotifyOne wake-ups not taken yet, at most waiters_
};
