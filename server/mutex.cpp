#include "mutex.h"

void CMutex::Lock()
{
	MutexHold hold(mutex_);
	holds_.push_back(std::move(hold));
}

ILock* CMutex::LockScoped()
{
	return new CLock(MutexHold(mutex_));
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
