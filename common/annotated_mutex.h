// Lock rules the compiler checks: clang's thread-safety attributes (the
// clang build compiles with -Wthread-safety -Werror; g++ ignores them) and a
// plain mutex, its scoped hold and a condition that carry them.
//
// A member a mutex guards is declared `T x GUARDED_BY(mu_);`, a function that
// must be called with it held `void F() REQUIRES(mu_);`, one that takes it
// itself `EXCLUDES(mu_)`. A rule the analysis cannot see (a hand-off between
// threads, a field only one thread touches by design) is said where it stands
// with ASSERT_CAPABILITY on a role, or NO_THREAD_SAFETY_ANALYSIS with a line
// that says why.
//
// The host's own locks are these; the IMutex locks plug-ins make through
// IServer stay what the contract defines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define WENDRO_THREAD_ATTR(x) __attribute__((x))
#else
#define WENDRO_THREAD_ATTR(x)
#endif

#define CAPABILITY(x) WENDRO_THREAD_ATTR(capability(x))
#define SCOPED_CAPABILITY WENDRO_THREAD_ATTR(scoped_lockable)
#define GUARDED_BY(x) WENDRO_THREAD_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) WENDRO_THREAD_ATTR(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) WENDRO_THREAD_ATTR(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) WENDRO_THREAD_ATTR(acquired_after(__VA_ARGS__))
#define REQUIRES(...) WENDRO_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WENDRO_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WENDRO_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) WENDRO_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) WENDRO_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) WENDRO_THREAD_ATTR(assert_capability(x))
#define RETURN_CAPABILITY(x) WENDRO_THREAD_ATTR(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS WENDRO_THREAD_ATTR(no_thread_safety_analysis)

namespace wendro
{
// std::mutex with its rules visible to the analysis. Not recursive.
class CAPABILITY("mutex") Mutex
{
public:
	Mutex() = default;
	Mutex(const Mutex&) = delete;
	Mutex& operator=(const Mutex&) = delete;

	void Lock() ACQUIRE() { mutex_.lock(); }
	void Unlock() RELEASE() { mutex_.unlock(); }
	bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

	// For a caller that knows it holds the lock where the analysis cannot
	// follow (a callback run under it).
	void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
	friend class CondVar;
	std::mutex mutex_;
};

// Holds a Mutex for its scope; Unlock and Lock give it up and take it again
// inside that scope.
class SCOPED_CAPABILITY MutexLock
{
public:
	explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
	~MutexLock() RELEASE()
	{
		if (held_)
			mu_.Unlock();
	}
	MutexLock(const MutexLock&) = delete;
	MutexLock& operator=(const MutexLock&) = delete;

	void Unlock() RELEASE()
	{
		held_ = false;
		mu_.Unlock();
	}
	void Lock() ACQUIRE()
	{
		mu_.Lock();
		held_ = true;
	}

private:
	friend class CondVar;
	Mutex& mu_;
	bool held_ = true;
};

// std::condition_variable waited on with a held MutexLock: the wait gives the
// lock up and has it again when it returns, as the analysis assumes.
class CondVar
{
public:
	CondVar() = default;
	CondVar(const CondVar&) = delete;
	CondVar& operator=(const CondVar&) = delete;

	void Wait(MutexLock& lock)
	{
		std::unique_lock<std::mutex> hold(lock.mu_.mutex_, std::adopt_lock);
		cv_.wait(hold);
		hold.release();
	}
	// False when the time ran out.
	template <class Rep, class Period>
	bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout)
	{
		std::unique_lock<std::mutex> hold(lock.mu_.mutex_, std::adopt_lock);
		const bool woken = cv_.wait_for(hold, timeout) == std::cv_status::no_timeout;
		hold.release();
		return woken;
	}
	template <class Clock, class Duration>
	bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& until)
	{
		std::unique_lock<std::mutex> hold(lock.mu_.mutex_, std::adopt_lock);
		const bool woken = cv_.wait_until(hold, until) == std::cv_status::no_timeout;
		hold.release();
		return woken;
	}

	void Signal() { cv_.notify_one(); }
	void SignalAll() { cv_.notify_all(); }

private:
	std::condition_variable cv_;
};
// std::shared_mutex with its rules visible to the analysis: for state read
// far more often than changed, whose readers should not wait for each other.
class CAPABILITY("shared mutex") SharedMutex
{
public:
	SharedMutex() = default;
	SharedMutex(const SharedMutex&) = delete;
	SharedMutex& operator=(const SharedMutex&) = delete;

	void Lock() ACQUIRE() { mutex_.lock(); }
	void Unlock() RELEASE() { mutex_.unlock(); }
	void ReaderLock() WENDRO_THREAD_ATTR(acquire_shared_capability()) { mutex_.lock_shared(); }
	void ReaderUnlock() WENDRO_THREAD_ATTR(release_shared_capability()) { mutex_.unlock_shared(); }

private:
	std::shared_mutex mutex_;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderMutexLock
{
public:
	explicit ReaderMutexLock(SharedMutex& mu) WENDRO_THREAD_ATTR(acquire_shared_capability(mu)) : mu_(mu)
	{
		mu_.ReaderLock();
	}
	~ReaderMutexLock() RELEASE() { mu_.ReaderUnlock(); }
	ReaderMutexLock(const ReaderMutexLock&) = delete;
	ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

private:
	SharedMutex& mu_;
};

// Holds a SharedMutex alone for its scope.
class SCOPED_CAPABILITY WriterMutexLock
{
public:
	explicit WriterMutexLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
	~WriterMutexLock() RELEASE() { mu_.Unlock(); }
	WriterMutexLock(const WriterMutexLock&) = delete;
	WriterMutexLock& operator=(const WriterMutexLock&) = delete;

private:
	SharedMutex& mu_;
};
}  // namespace wendro
