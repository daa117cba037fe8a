#include "server/locks/condition.h"
#include "server/locks/mutex.h"

#include "server/interface/ScopedLockGuard.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;
	// A bound only a hang reaches.
	constexpr auto kHang = std::chrono::seconds(60);

	struct Releaser
	{
		void operator()(IObject* object) const { object->Release(); }
	};
	using MutexPtr = std::unique_ptr<IMutex, Releaser>;
	using ConditionPtr = std::unique_ptr<ICondition, Releaser>;

	MutexPtr NewMutex() { return MutexPtr(new CMutex); }
	ConditionPtr NewCondition(platform::Clock& clock = platform::SystemClock())
	{
		return ConditionPtr(new CCondition(clock));
	}

	// Whether another thread can take the mutex at this moment (it lets go at
	// once). TryLock never blocks: a TryLock that did would hang here.
	bool FreeForOtherThreads(IMutex& mutex)
	{
		std::future<bool> free = std::async(std::launch::async, [&mutex]() {
			if (!mutex.TryLock())
				return false;
			mutex.Unlock();
			return true;
		});
		EXPECT_EQ(free.wait_for(kHang), std::future_status::ready) << "TryLock blocks";
		return free.get();
	}

	using test_support::WaitUntil;
	int Waiters(IMutex& mutex) { return dynamic_cast<CMutex&>(mutex).Waiters(); }
	int Waiters(ICondition& condition) { return dynamic_cast<CCondition&>(condition).Waiters(); }

	long long MsSince(Clock::time_point start)
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
	}

	TEST(Mutex, GuardsNestOnOneThreadAndBlockOthersUntilBothEnd)
	{
		MutexPtr mutex = NewMutex();
		std::unique_ptr<ScopedLockGuard> outer(new ScopedLockGuard(mutex->LockScoped()));
		{
			ScopedLockGuard inner(mutex->LockScoped());  // does not block
			EXPECT_FALSE(FreeForOtherThreads(*mutex));
		}
		EXPECT_FALSE(FreeForOtherThreads(*mutex));

		std::atomic<bool> taken{false};
		std::thread other([&]() {
			ScopedLockGuard guard(mutex->LockScoped());
			taken = true;
		});
		ASSERT_TRUE(WaitUntil([&] { return Waiters(*mutex) == 1; }));  // blocked on the held mutex
		EXPECT_FALSE(taken.load());
		outer.reset();
		other.join();
		EXPECT_TRUE(taken.load());
		EXPECT_TRUE(FreeForOtherThreads(*mutex));
	}

	TEST(Mutex, TryLockFailsAtOnceOnAnotherThreadsMutex)
	{
		MutexPtr mutex = NewMutex();
		ScopedLockGuard guard(mutex->LockScoped());
		EXPECT_FALSE(FreeForOtherThreads(*mutex));
		EXPECT_EQ(Waiters(*mutex), 0);
	}

	TEST(Mutex, TryLockOnOwnMutexNestsAndNeedsUnlock)
	{
		MutexPtr mutex = NewMutex();
		ScopedLockGuard guard(mutex->LockScoped());
		EXPECT_TRUE(mutex->TryLock());
		guard.lock->Release();
		guard.lock = nullptr;
		EXPECT_FALSE(FreeForOtherThreads(*mutex));  // the TryLock level is still held
		mutex->Unlock();
		EXPECT_TRUE(FreeForOtherThreads(*mutex));
	}

	TEST(Mutex, UnlockWithoutAHoldDoesNothing)
	{
		MutexPtr mutex = NewMutex();
		mutex->Unlock();
		EXPECT_TRUE(FreeForOtherThreads(*mutex));

		mutex->Lock();
		mutex->Unlock();
		mutex->Unlock();
		EXPECT_TRUE(FreeForOtherThreads(*mutex));

		// A scoped hold is not the Lock slot's: Unlock leaves it alone.
		ScopedLockGuard guard(mutex->LockScoped());
		mutex->Unlock();
		EXPECT_FALSE(FreeForOtherThreads(*mutex));
	}

	TEST(Mutex, UnlockFromAnotherThreadLeavesTheHolderAlone)
	{
		MutexPtr mutex = NewMutex();
		mutex->Lock();
		std::thread([&]() { mutex->Unlock(); }).join();
		EXPECT_FALSE(FreeForOtherThreads(*mutex));
		mutex->Unlock();
		EXPECT_TRUE(FreeForOtherThreads(*mutex));
	}

	TEST(Mutex, RepeatedLockStacksHoldsAndEachUnlockReleasesOne)
	{
		struct
		{
			const char* name;
			int locks, tryLocks;
		} cases[] = {
			{"Lock twice", 2, 0},
			{"Lock three times", 3, 0},
			{"Lock then TryLock", 1, 1},
			{"Lock then TryLock twice", 1, 2},
		};
		for (const auto& c : cases)
		{
			MutexPtr mutex = NewMutex();
			for (int i = 0; i < c.locks; ++i)
				mutex->Lock();
			for (int i = 0; i < c.tryLocks; ++i)
				EXPECT_TRUE(mutex->TryLock()) << c.name;
			for (int i = 1; i < c.locks + c.tryLocks; ++i)
			{
				mutex->Unlock();
				EXPECT_FALSE(FreeForOtherThreads(*mutex)) << c.name << " after unlock " << i;
			}
			mutex->Unlock();
			EXPECT_TRUE(FreeForOtherThreads(*mutex)) << c.name;
			mutex->Unlock();  // one too many does nothing
			EXPECT_TRUE(FreeForOtherThreads(*mutex)) << c.name;
		}
	}

	TEST(Mutex, LockAndScopedHoldsMixInAnyOrder)
	{
		MutexPtr mutex = NewMutex();
		mutex->Lock();
		ILock* scoped = mutex->LockScoped();
		mutex->Unlock();
		EXPECT_FALSE(FreeForOtherThreads(*mutex));
		scoped->Release();
		EXPECT_TRUE(FreeForOtherThreads(*mutex));
	}

	TEST(Mutex, ExcludesOtherThreads)
	{
		MutexPtr mutex = NewMutex();
		long counter = 0;  // guarded by mutex
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t)
		{
			threads.emplace_back([&, t]() {
				for (int i = 0; i < 2000; ++i)
				{
					if (t % 2 == 0)
					{
						ScopedLockGuard guard(mutex->LockScoped());
						++counter;
					}
					else
					{
						mutex->Lock();
						++counter;
						mutex->Unlock();
					}
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();
		EXPECT_EQ(counter, 8000);
	}

	// Holds are reused from thread to thread: many at once, across mutexes and
	// nested, released in another order than taken, each frees exactly its own
	// level; a hold that ends with its thread (after the thread's own
	// bookkeeping has gone) frees its mutex too.
	TEST(Mutex, ManyHoldsReleasedInAnyOrderEachFreeTheirOwnLevel)
	{
		std::vector<MutexPtr> mutexes;
		for (int i = 0; i < 12; ++i)
			mutexes.push_back(NewMutex());
		for (int round = 0; round < 3; ++round)
		{
			std::vector<ILock*> holds;
			for (int depth = 0; depth < 2; ++depth)
			{
				for (MutexPtr& mutex : mutexes)
					holds.push_back(mutex->LockScoped());
			}
			// The first level of every mutex goes first, from the middle out.
			for (size_t i = 0; i < mutexes.size(); ++i)
			{
				const size_t at = (i * 5) % mutexes.size();
				holds[at]->Release();
				EXPECT_FALSE(FreeForOtherThreads(*mutexes[at])) << round << " " << at;
			}
			for (size_t i = 0; i < mutexes.size(); ++i)
			{
				holds[mutexes.size() + i]->Release();
				EXPECT_TRUE(FreeForOtherThreads(*mutexes[i])) << round << " " << i;
			}
		}

		MutexPtr ending = NewMutex();
		std::thread([&ending] {
			// Made before the thread's first hold, so it ends after the
			// thread's kept holds have been destroyed.
			thread_local std::unique_ptr<ScopedLockGuard> late;
			late.reset(new ScopedLockGuard(nullptr));
			{
				ScopedLockGuard first(ending->LockScoped());
			}
			late.reset(new ScopedLockGuard(ending->LockScoped()));
		}).join();
		EXPECT_TRUE(FreeForOtherThreads(*ending));
	}

	TEST(Condition, ZeroTimeoutReturnsFalseAndKeepsTheLock)
	{
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition();
		ScopedLockGuard guard(mutex->LockScoped());
		EXPECT_FALSE(condition->Wait(&guard, 0));
		EXPECT_FALSE(FreeForOtherThreads(*mutex));
	}

	// The deadline is on the condition's clock: the wait ends only once the
	// clock has passed 1500 ms from the wait's start, however long that takes.
	TEST(Condition, TimedWaitEndsFalseAtItsDeadline)
	{
		test_support::TestClock clock;
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition(clock);
		const int64_t start = clock.NowMs();
		std::future<int64_t> endedAt = std::async(std::launch::async, [&]() -> int64_t {
			ScopedLockGuard guard(mutex->LockScoped());
			const bool woken = condition->Wait(&guard, 1500);
			EXPECT_FALSE(woken);
			EXPECT_FALSE(FreeForOtherThreads(*mutex));  // the level is taken back
			return clock.NowMs();
		});
		ASSERT_TRUE(WaitUntil([&] { return Waiters(*condition) == 1; }));
		clock.Advance(1499);
		clock.Advance(1);
		ASSERT_EQ(endedAt.wait_for(kHang), std::future_status::ready);
		EXPECT_EQ(endedAt.get(), start + 1500);
	}

	// A clock that stands still and allows no real wait: a timed waiter on it
	// is nearly always between two real waits, never inside one.
	class NoRealWaitClock : public platform::Clock
	{
	public:
		int64_t NowMs() override { return 1000; }
		int64_t RealWaitMs(int64_t) override { return 0; }
	};

	// A notification reaches a timed waiter also when it comes between two
	// of the waiter's real waits; NotifyOne wakes one of two such waiters.
	TEST(Condition, NotificationBetweenTwoRealWaitsIsNotLost)
	{
		NoRealWaitClock clock;
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition(clock);
		for (const bool all : {true, false})
		{
			SCOPED_TRACE(all ? "NotifyAll" : "NotifyOne");
			std::atomic<int> woken{0};
			auto wait = [&] {
				ScopedLockGuard guard(mutex->LockScoped());
				if (condition->Wait(&guard, 3600000))
					++woken;
			};
			std::thread first(wait);
			std::thread second(wait);
			ASSERT_TRUE(WaitUntil([&] { return Waiters(*condition) == 2; }));
			if (all)
				condition->NotifyAll();
			else
				condition->NotifyOne();
			const int expected = all ? 2 : 1;
			EXPECT_TRUE(WaitUntil([&] { return woken == expected; })) << woken << " woken";
			if (!all)
			{
				EXPECT_TRUE(WaitUntil([&] { return Waiters(*condition) == 1; }));
				condition->NotifyOne();  // the other one
				EXPECT_TRUE(WaitUntil([&] { return woken == 2; })) << woken << " woken";
			}
			while (woken < 2)
				condition->NotifyAll();  // a failed case still lets its waiters end
			first.join();
			second.join();
		}
	}

	// On the system clock, only a lower bound: a busy machine lengthens a wait.
	TEST(Condition, TimedWaitOnTheSystemClockLastsItsTimeOut)
	{
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition();
		ScopedLockGuard guard(mutex->LockScoped());
		Clock::time_point start = Clock::now();
		EXPECT_FALSE(condition->Wait(&guard, 100));
		EXPECT_GE(MsSince(start), 99);
		EXPECT_FALSE(FreeForOtherThreads(*mutex));
	}

	TEST(Condition, WaitReturnsTrueWhenAnotherThreadNotifies)
	{
		for (int timeout : {-1, 10000})
		{
			MutexPtr mutex = NewMutex();
			ConditionPtr condition = NewCondition();
			bool waiting = false;  // guarded by mutex
			std::promise<bool> result;
			std::future<bool> woken = result.get_future();
			std::thread waiter([&]() {
				ScopedLockGuard guard(mutex->LockScoped());
				waiting = true;
				result.set_value(condition->Wait(&guard, timeout));
			});
			for (;;)
			{
				// Holding the lock with waiting set means the waiter is inside Wait.
				ScopedLockGuard guard(mutex->LockScoped());
				if (waiting)
				{
					condition->NotifyOne();
					break;
				}
			}
			bool ready = woken.wait_for(kHang) == std::future_status::ready;
			EXPECT_TRUE(ready) << "timeout " << timeout;
			if (!ready)
				condition->NotifyAll();  // let the thread end so the test can report
			EXPECT_TRUE(woken.get()) << "timeout " << timeout;
			waiter.join();
		}
	}

	TEST(Condition, NotificationWithoutWaitersIsNotKept)
	{
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition();
		condition->NotifyOne();
		condition->NotifyAll();
		ScopedLockGuard guard(mutex->LockScoped());
		EXPECT_FALSE(condition->Wait(&guard, 100));
	}

	TEST(Condition, WaitGivesUpOnlyTheGuardsLevel)
	{
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition();
		ScopedLockGuard outer(mutex->LockScoped());
		ScopedLockGuard inner(mutex->LockScoped());
		std::atomic<bool> otherGotIt{true};
		std::thread probe([&]() {
			// Counted as waiting: it has given up the inner level.
			EXPECT_TRUE(WaitUntil([&] { return Waiters(*condition) == 1; }));
			otherGotIt = FreeForOtherThreads(*mutex);
			condition->NotifyOne();
		});
		EXPECT_TRUE(condition->Wait(&inner, -1));
		probe.join();
		EXPECT_FALSE(otherGotIt.load());
	}

	TEST(Condition, NotifyAllWakesEveryWaiter)
	{
		MutexPtr mutex = NewMutex();
		ConditionPtr condition = NewCondition();
		const int waiters = 3;
		int waitingCount = 0;  // guarded by mutex
		std::atomic<int> woken{0};
		std::vector<std::thread> threads;
		for (int i = 0; i < waiters; ++i)
		{
			threads.emplace_back([&]() {
				ScopedLockGuard guard(mutex->LockScoped());
				++waitingCount;
				if (condition->Wait(&guard, 10000))
					++woken;
			});
		}
		for (;;)
		{
			ScopedLockGuard guard(mutex->LockScoped());
			if (waitingCount == waiters)
			{
				// Every waiter has released the lock inside Wait.
				condition->NotifyAll();
				break;
			}
		}
		for (std::thread& thread : threads)
			thread.join();
		EXPECT_EQ(woken.load(), waiters);
	}

	TEST(Condition, GuardWithoutALockDoesNotWait)
	{
		ConditionPtr condition = NewCondition();
		ScopedLockGuard empty(nullptr);
		EXPECT_FALSE(condition->Wait(&empty, -1));
		EXPECT_FALSE(condition->Wait(nullptr, -1));
	}

	TEST(ScopedLockGuard, LayoutIsOneLockPointer)
	{
		static_assert(sizeof(ScopedLockGuard) == sizeof(ILock*), "plug-ins rely on the guard's layout");
		static_assert(offsetof(ScopedLockGuard, lock) == 0, "plug-ins rely on the guard's layout");
		SUCCEED();
	}
}
