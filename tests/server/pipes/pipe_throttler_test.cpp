// Throttlers on a clock that the test moves and on which a sleep takes no real
// time.
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPipeThrottler.h"
#include "server/pipes/pipe_throttler.h"
#include "server/quenlix.h"
#include "tests/support/waitless_clock.h"

namespace
{

// Throttlers of the server object on a clock whose waits take no real time:
// each sleep is recorded and moves the clock.
class ClockedServer : public Quenlix
{
public:
	IPipeThrottler* NewPipeThrottler(size_t bytes_per_second) override
	{
		return new PipeThrottler(bytes_per_second, clock);
	}
	std::vector<int64_t> Slept() { return clock.Waits(); }

	test_support::WaitlessClock clock;
};

struct ThrottlerDeleter
{
	void operator()(IPipeThrottler* throttler) const { throttler->Release(); }
};
typedef std::unique_ptr<IPipeThrottler, ThrottlerDeleter> ThrottlerPtr;

TEST(PipeThrottlerTest, AtTheStartOfAWindow)
{
	const struct
	{
		size_t bytes;
		bool wait;
		bool answer;
		std::vector<int64_t> slept;
	} cases[] = {
		{2000, true, false, {1000}},  // 1990 ms cut to 1000
		{500, true, false, {490}},    // elapsed 0 counts as 10 ms
		{5, true, true, {}},
		{10, true, true, {}},         // exactly at the limit
		{11, true, false, {1}},
		{2000, false, false, {}},     // over the limit, but told not to wait
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bytes);
		ClockedServer server;
		ThrottlerPtr throttler(server.NewPipeThrottler(1000));
		EXPECT_EQ(c.answer, throttler->CountBytes(c.bytes, c.wait));
		EXPECT_EQ(c.slept, server.Slept());
	}
}

TEST(PipeThrottlerTest, NoLimitNeverSleeps)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(0));
	for (int i = 0; i < 5; ++i)
		EXPECT_TRUE(throttler->CountBytes(1u << 30, true));
	EXPECT_TRUE(server.Slept().empty());
	throttler->SetLimit(1000);
	EXPECT_FALSE(throttler->CountBytes(2000, false));
	throttler->SetLimit(0);
	EXPECT_TRUE(throttler->CountBytes(2000, true));
	EXPECT_TRUE(server.Slept().empty());
}

TEST(PipeThrottlerTest, AskingWithZeroBytesAnswersByTheCurrentWindow)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_FALSE(throttler->CountBytes(3000, false));
	server.clock.Advance(500);
	EXPECT_FALSE(throttler->CountBytes(0, false));  // 3000 bytes in 500 ms
	server.clock.Advance(400);
	EXPECT_FALSE(throttler->CountBytes(0, false));
	server.clock.Advance(101);  // more than a second: a new window
	EXPECT_TRUE(throttler->CountBytes(0, false));
	EXPECT_TRUE(server.Slept().empty());
}

TEST(PipeThrottlerTest, TrafficWithinTheRatePassesAndAWaitStartsANewWindow)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_TRUE(throttler->CountBytes(5, true));
	server.clock.Advance(500);
	EXPECT_TRUE(throttler->CountBytes(495, true));  // 500 bytes in 500 ms
	EXPECT_FALSE(throttler->CountBytes(600, true)); // 1100 in 500: sleeps 600
	EXPECT_EQ(std::vector<int64_t>{600}, server.Slept());
	// The sleep took the window past its second: counting starts over.
	EXPECT_TRUE(throttler->CountBytes(5, true));
	EXPECT_EQ(1u, server.Slept().size());
}

TEST(PipeThrottlerTest, ATickCounterThatWentBackStartsOver)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_TRUE(throttler->CountBytes(5, true));
	server.clock.Advance(-100);
	EXPECT_TRUE(throttler->CountBytes(10, true));  // 15 counted, below the limit
	EXPECT_FALSE(throttler->CountBytes(3000, true));
	EXPECT_EQ(std::vector<int64_t>{3015}, server.Slept());  // not cut
	EXPECT_TRUE(throttler->CountBytes(5, false));  // counting started over
}

TEST(PipeThrottlerTest, SharedCallersWaitForEachOther)
{
	// The first caller's sleep holds the throttler: the second counts its
	// bytes only after it, in the window the sleep has not yet ended, so it is
	// over the limit too and sleeps as well.
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	std::vector<std::future<bool>> senders;
	for (int i = 0; i < 2; ++i)
		senders.push_back(std::async(std::launch::async, [&throttler] { return throttler->CountBytes(500, true); }));
	for (auto& sender : senders)
		EXPECT_FALSE(sender.get());
	// 490 ms for the first (an elapsed 0 counts as 10), then 1000 bytes in
	// 490 ms leave 510 for the second.
	EXPECT_EQ((std::vector<int64_t>{490, 510}), server.Slept());
}

TEST(PipeThrottlerTest, TheServerObjectsThrottlersSleepOnTheClockItIsHanded)
{
	test_support::WaitlessClock clock;
	Quenlix server(clock);
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_FALSE(throttler->CountBytes(500, true));
	EXPECT_EQ(std::vector<int64_t>{490}, clock.Waits());
}

}  // namespace
