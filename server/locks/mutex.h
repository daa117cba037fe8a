// CMutex and CLock: the host's IMutex and ILock, on Boost.Thread's recursive
// mutex. Made by IServer::NewMutex; any thread may call any operation, a hold
// belongs to the thread that took it and is released by that thread.
#pragma once

#include <atomic>
#include <vector>

#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "server/interface/ILock.h"
#include "server/interface/IMutex.h"

typedef boost::unique_lock<boost::recursive_mutex> MutexHold;

class CMutex : public IMutex
{
public:
	CMutex() = default;
	CMutex(const CMutex&) = delete;
	CMutex& operator=(const CMutex&) = delete;

	WENDRO_IOBJECT_RELEASE

	// Pushes one more level onto the held-lock stack: a second Lock (or a
	// TryLock after Lock) by the holding thread nests, and each Unlock
	// releases the most recent one, so no level stays held once every Lock
	// has had its Unlock.
	void Lock() override;
	// A new CLock owning one more level; the caller releases it.
	ILock* LockScoped() override;
	// Releases the newest hold of Lock/TryLock. Does nothing when the stack is
	// empty or when another thread holds the mutex (the holds are not ours).
	void Unlock() override;
	bool TryLock() override;

	// Threads blocked in Lock or LockScoped at this moment (tests: a thread
	// counted here has found the mutex held by another).
	int Waiters() const { return waiters_.load(); }

private:
	// One more level for the calling thread, counted in waiters_ while it blocks.
	MutexHold Take();

	boost::recursive_mutex mutex_;
	std::atomic<int> waiters_{0};
	// Holds of Lock/TryLock, newest last. Guarded by mutex_ itself: only the
	// thread that holds mutex_ reads or changes it.
	std::vector<MutexHold> holds_;
};

// A hold handed out by LockScoped. A released CLock is kept by the releasing
// thread for its next LockScoped (a few per thread), so a lock hold costs no
// allocation.
class CLock : public ILock
{
public:
	explicit CLock(MutexHold hold) : hold_(std::move(hold)) {}
	CLock(const CLock&) = delete;
	CLock& operator=(const CLock&) = delete;

	// A kept CLock, or a new one, owning hold.
	static CLock* Holding(MutexHold hold);

	// Releasing the lock (on the thread that holds it) releases its level.
	void Release() override;

	// The hold, for CCondition::Wait to give up and take again.
	MutexHold& hold() { return hold_; }

private:
	MutexHold hold_;
};
