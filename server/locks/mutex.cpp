#include "server/locks/mutex.h"

namespace
{
	// Released CLocks of this thread. A thread holds a few locks at a time, so
	// a few kept ones serve all its holds.
	struct SpareLocks
	{
		static constexpr int kKept = 8;
		CLock* spare[kKept];
		int count = 0;
		~SpareLocks();
	};
	thread_local SpareLocks t_spareLocks;
	// Set when t_spareLocks has been destroyed at thread exit (a plain flag
	// stays readable): holds released after that are deleted.
	thread_local bool t_spareLocksGone = false;

	SpareLocks::~SpareLocks()
	{
		t_spareLocksGone = true;
		while (count > 0)
			delete spare[--count];
	}
}

CLock* CLock::Holding(MutexHold hold)
{
	if (!t_spareLocksGone && t_spareLocks.count > 0)
	{
		CLock* lock = t_spareLocks.spare[--t_spareLocks.count];
		lock->hold_ = std::move(hold);
		return lock;
	}
	return new CLock(std::move(hold));
}

void CLock::Release()
{
	{
		MutexHold released(std::move(hold_));
	}
	if (!t_spareLocksGone && t_spareLocks.count < SpareLocks::kKept)
		t_spareLocks.spare[t_spareLocks.count++] = this;
	else
		delete this;
}

MutexHold CMutex::Take()
{
	MutexHold hold(mutex_, boost::try_to_lock);
	if (hold.owns_lock())
		return hold;
	++waiters_;
	hold.lock();
	--waiters_;
	return hold;
}

void CMutex::Lock()
{
	MutexHold hold = Take();
	holds_.push_back(std::move(hold));
}

ILock* CMutex::LockScoped()
{
	return CLock::Holding(Take());
}

void CMutex::Unlock()
{
	// Taking one more level first tells whether the holds are this thread's
	// and makes reading holds_ safe; another thread's hold leaves it alone.
	MutexHold probe(mutex_, boost::try_to_lock);
	if (!probe.owns_lock() || holds_.empty())
		return;
	// Out of the stack while still held: the stack must not change after
	// the last level is gone.
	MutexHold released(std::move(holds_.back()));
	holds_.pop_back();
	probe.unlock();
	released.unlock();
}

bool CMutex::TryLock()
{
	MutexHold hold(mutex_, boost::try_to_lock);
	if (!hold.owns_lock())
		return false;
	holds_.push_back(std::move(hold));
	return true;
}
