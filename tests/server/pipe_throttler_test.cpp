// Throttlers on a server whose tick counter and sleep the test controls, and
// one run on the real clock.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPipeThrottler.h"
#include "server/quenlix.h"

namespace
{

// The tick counter moves only when the test or a sleep moves it.
class ClockedServer : public Quenlix
{
public:
	int64_t TickCountMs() override { return now; }
	void SleepMs(unsigned int ms) override
	{
		slept.push_back(ms);
		now += ms;
	}

	int64_t now = 5000000;
	std::vector<unsigned int> slept;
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
		std::vector<unsigned int> slept;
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
		EXPECT_EQ(c.slept, server.slept);
	}
}

TEST(PipeThrottlerTest, NoLimitNeverSleeps)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(0));
	for (int i = 0; i < 5; ++i)
		EXPECT_TRUE(throttler->CountBytes(1u << 30, true));
	EXPECT_TRUE(server.slept.empty());
	throttler->SetLimit(1000);
	EXPECT_FALSE(throttler->CountBytes(2000, false));
	throttler->SetLimit(0);
	EXPECT_TRUE(throttler->CountBytes(2000, true));
	EXPECT_TRUE(server.slept.empty());
}

TEST(PipeThrottlerTest, AskingWithZeroBytesAnswersByTheCurrentWindow)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_FALSE(throttler->CountBytes(3000, false));
	server.now += 500;
	EXPECT_FALSE(throttler->CountBytes(0, false));  // 3000 bytes in 500 ms
	server.now += 400;
	EXPECT_FALSE(throttler->CountBytes(0, false));
	server.now += 101;  // more than a second: a new window
	EXPECT_TRUE(throttler->CountBytes(0, false));
	EXPECT_TRUE(server.slept.empty());
}

TEST(PipeThrottlerTest, TrafficWithinTheRatePassesAndAWaitStartsANewWindow)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_TRUE(throttler->CountBytes(5, true));
	server.now += 500;
	EXPECT_TRUE(throttler->CountBytes(495, true));  // 500 bytes in 500 ms
	EXPECT_FALSE(throttler->CountBytes(600, true)); // 1100 in 500: sleeps 600
	EXPECT_EQ(std::vector<unsigned int>{600}, server.slept);
	// The sleep took the window past its second: counting starts over.
	EXPECT_TRUE(throttler->CountBytes(5, true));
	EXPECT_EQ(1u, server.slept.size());
}

TEST(PipeThrottlerTest, ATickCounterThatWentBackStartsOver)
{
	ClockedServer server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	EXPECT_TRUE(throttler->CountBytes(5, true));
	server.now -= 100;
	EXPECT_TRUE(throttler->CountBytes(10, true));  // 15 counted, below the limit
	EXPECT_FALSE(throttler->CountBytes(3000, true));
	EXPECT_EQ(std::vector<unsigned int>{3015}, server.slept);  // not cut
	EXPECT_TRUE(throttler->CountBytes(5, false));  // counting started over
}

TEST(PipeThrottlerTest, RealClockSleepsAndSharedCallersWaitForEachOther)
{
	Quenlix server;
	ThrottlerPtr throttler(server.NewPipeThrottler(1000));
	auto start = std::chrono::steady_clock::now();
	std::vector<std::thread> senders;
	std::vector<int> answers(2, -1);
	for (int i = 0; i < 2; ++i)
		senders.emplace_back([&throttler, &answers, i] { answers[i] = throttler->CountBytes(500, true) ? 1 : 0; });
	for (auto& sender : senders)
		sender.join();
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
	// The first sleeps about 490 ms; the second waits for it, then is over the
	// limit again (1000 bytes in about half a second) and sleeps too.
	EXPECT_EQ((std::vector<int>{0, 0}), answers);
	EXPECT_GE(ms, 900);
	EXPECT_LT(ms, 3000);
}

}  // namespace
