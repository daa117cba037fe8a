// The thread parker as the workers use it: a wake is kept for a sleep to
// come, and a sleep lasts until the next wake.
#include "platform/thread_parker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
TEST(ThreadParker, AWakeBeforeTheSleepIsKeptAndOneDuringItEndsIt)
{
	platform::ThreadParker parker;
	std::atomic<int> stage{0};
	parker.Unpark();
	std::thread sleeper([&] {
		parker.Park();  // the wake given before it started
		stage = 1;
		parker.Park();  // until the next wake
		stage = 2;
	});
	for (int waited = 0; stage != 1 && waited < 5000; ++waited)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(stage.load(), 1);
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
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
	std::thread sleeper([&] {
		stage = 1;
		stage = parker.ParkFor(600000) ? 2 : 3;
	});
	while (stage == 0)
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(stage.load(), 1) << "woke without a wake";
	parker.Unpark();
	sleeper.join();
	EXPECT_EQ(stage.load(), 2);
	// A wake taken by the timed sleep is not kept for the next one.
	EXPECT_FALSE(parker.ParkFor(10));
}
}  // namespace
