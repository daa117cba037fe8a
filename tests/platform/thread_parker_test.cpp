// The thread parker as the workers use it: a wake is kept for a sleep to
// come, and a sleep lasts until the next wake.
#include "platform/thread_parker.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <thread>

#include "tests/support/thread_state.h"
#include "tests/support/wait_until.h"

namespace
{
TEST(ThreadParker, AWakeBeforeTheSleepIsKeptAndOneDuringItEndsIt)
{
	platform::ThreadParker parker;
	std::atomic<int> stage{0};
	std::atomic<long> sleeperId{0};
	parker.Unpark();
	std::thread sleeper([&] {
		sleeperId = test_support::ThisThreadId();
		parker.Park();  // the wake given before it started
		stage = 1;
		parker.Park();  // until the next wake
		stage = 2;
	});
	ASSERT_TRUE(test_support::WaitUntil([&] { return stage == 1; })) << "the kept wake was lost";
	// Blocked after stage 1: in the second sleep, which only a wake ends.
	ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::BlockedIn(sleeperId, {SYS_futex}); }));
	EXPECT_EQ(stage.load(), 1) << "woke without a wake";
	parker.Unpark();
	sleeper.join();
	EXPECT_EQ(stage.load(), 2);
}

TEST(ThreadParker, ATimedSleepEndsAtItsTimeOrAtAWakeAndSaysWhich)
{
	platform::ThreadParker parker;
	EXPECT_FALSE(parker.ParkFor(20)) << "no wake was given";
	parker.Unpark();
	EXPECT_TRUE(parker.ParkFor(60000)) << "the kept wake";
	std::atomic<int> stage{0};
	std::atomic<long> sleeperId{0};
	std::thread sleeper([&] {
		sleeperId = test_support::ThisThreadId();
		stage = 1;
		stage = parker.ParkFor(600000) ? 2 : 3;
	});
	ASSERT_TRUE(test_support::WaitUntil([&] { return stage == 1 && test_support::BlockedIn(sleeperId, {SYS_futex}); }));
	EXPECT_EQ(stage.load(), 1) << "woke without a wake";
	parker.Unpark();
	sleeper.join();
	EXPECT_EQ(stage.load(), 2);
	// A wake taken by the timed sleep is not kept for the next one.
	EXPECT_FALSE(parker.ParkFor(10));
}
}  // namespace
