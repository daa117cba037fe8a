// HostMutex and HostLock: the host's own locks as the lock analysis sees them
// (common/annotated_mutex.h). A HostMutex is an IMutex, recursive as every
// IMutex is, made as IServer::NewMutex makes one, that the clang pass knows:
// a member it guards is declared `T x GUARDED_BY(lock_);` and the compiler
// refuses a touch of x without a HostLock on lock_ in scope.
//
// The analysis does not know recursion: a function that runs with the lock
// already held says REQUIRES(lock_) instead of taking it again.
#pragma once

#include "common/annotated_mutex.h"
#include "server/interface/ICondition.h"
#include "server/interface/IMutex.h"
#include "server/interface/ScopedLockGuard.h"

class CAPABILITY("mutex") HostMutex
{
public:
	// A new IMutex of this host (the one IServer::NewMutex makes).
	HostMutex();
	// Owns mutex (from IServer::NewMutex); released with the HostMutex.
	explicit HostMutex(IMutex* mutex) : mutex_(mutex) {}
	// Nobody may hold it any more.
	~HostMutex() { mutex_->Release(); }
	HostMutex(const HostMutex&) = delete;
	HostMutex& operator=(const HostMutex&) = delete;

	// IMutex::Lock and IMutex::Unlock: a hold taken in one call and given
	// back in another (the database's retry lock). Anything else holds it
	// with a HostLock.
	void Lock() ACQUIRE() { mutex_->Lock(); }
	void Unlock() RELEASE() { mutex_->Unlock(); }

	// For a caller that knows it holds the lock where the analysis cannot
	// follow (a callback run under it).
	void AssertHeld() const ASSERT_CAPABILITY(this) {}

	// The IMutex itself, for its tests' diagnostics.
	IMutex* get() const { return mutex_; }

private:
	friend class HostLock;
	IMutex* const mutex_;
};

// Holds one level of a HostMutex for its scope, as a ScopedLockGuard around
// the ILock of IMutex::LockScoped.
class SCOPED_CAPABILITY HostLock
{
public:
	explicit HostLock(HostMutex& mu) ACQUIRE(mu) : guard_(mu.mutex_->LockScoped()) {}
	~HostLock() RELEASE() {}
	HostLock(const HostLock&) = delete;
	HostLock& operator=(const HostLock&) = delete;

	// ICondition::Wait on this hold: its one level is given up during the
	// wait and held again when it returns (as the analysis assumes it stays).
	// True when woken, false at the time-out (timeout_ms < 0: none).
	bool Wait(ICondition& condition, int timeout_ms = -1) { return condition.Wait(&guard_, timeout_ms); }

private:
	ScopedLockGuard guard_;
};
