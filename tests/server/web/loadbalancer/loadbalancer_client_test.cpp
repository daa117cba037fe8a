// The load-balancer client against a tiny load balancer run by the test, its
// pauses on a clock that the test moves.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/web/web_test_server.h"
#include "tests/support/loopback.h"
#include "tests/support/test_clock.h"
#include "server/web/loadbalancer/loadbalancer_client.h"

using nettest::Server;

namespace
{
const std::string kHello("\x02\x01\x00\x00\x00\xCF\x85", 7);
// Long enough that only a hang reaches it.
const int kHangMs = 30000;

// Fast pacing for the tests: the same doubling as the defaults, in less time.
LoadbalancerPacing TestPacing(int firstPauseMs, int longestPauseMs, int heldLinkMs)
{
	LoadbalancerPacing pacing;
	pacing.firstPauseMs = firstPauseMs;
	pacing.longestPauseMs = longestPauseMs;
	pacing.heldLinkMs = heldLinkMs;
	return pacing;
}

// Runs the client's thread body on a thread the test can join.
class RunningClient
{
public:
	// The clock outlives the client.
	RunningClient(const std::string& address, uint16_t port, test_support::TestClock& clock,
		const LoadbalancerPacing& pacing = LoadbalancerPacing())
		: clock_(clock),
		  client_(Server(), address, port, 1, 34255, pacing, clock),
		  done_(std::async(std::launch::async, [this] { client_.Run(); }))
	{
	}
	~RunningClient()
	{
		client_.Stop();
		done_.wait();
	}
	// True when the thread body returned within the time.
	bool Ended(int timeout_ms)
	{
		return done_.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
	}
	void Stop() { client_.Stop(); }

	// Waits for the client's next pause after the one ending at previousEnd
	// (-1: its first) and gives its length on the clock, which the test has
	// not moved since the pause began; -1 when none began.
	int64_t NextPause()
	{
		const int64_t previousEnd = pauseEnd_;
		if (!nettest::WaitUntil([&] { return client_.PauseEndMs() > previousEnd; }, kHangMs))
			return -1;
		pauseEnd_ = client_.PauseEndMs();
		return pauseEnd_ - clock_.NowMs();
	}
	// Moves the clock to the end of the pause NextPause saw.
	void EndPause() { clock_.Advance(pauseEnd_ - clock_.NowMs()); }

private:
	test_support::TestClock& clock_;
	int64_t pauseEnd_ = -1;
	CLoadbalancerClient client_;
	std::future<void> done_;
};

// True once the log has that many lines starting with prefix at the level.
bool LogReaches(const test_support::LogCapture& log, const std::string& prefix, int level, int count)
{
	return nettest::WaitUntil([&] { return log.Count(prefix, level) >= count; }, kHangMs);
}
}  // namespace

TEST(LoadbalancerClient, HelloCarriesWeightAndPortLittleEndian)
{
	EXPECT_EQ(CLoadbalancerClient::HelloMessage(1, 34255), kHello);
	EXPECT_EQ(CLoadbalancerClient::HelloMessage(0x01020304, 0x0A0B), std::string("\x02\x04\x03\x02\x01\x0B\x0A", 7));
	EXPECT_EQ(CLoadbalancerClient::HelloMessage(-1, 70000), std::string("\x02\xFF\xFF\xFF\xFF\x70\x11", 7));
}

TEST(LoadbalancerClient, ResolvesDottedAddressesAndNames)
{
	EXPECT_EQ(CLoadbalancerClient::ResolveHost("127.0.0.1"), nettest::Loopback());
	EXPECT_EQ(CLoadbalancerClient::ResolveHost("localhost"), nettest::Loopback());
}

TEST(LoadbalancerClient, GreetsAndAnswersPingsWithExactlyTheirBytes)
{
	nettest::LoopbackListener balancer;
	test_support::LogCapture log(Server());
	test_support::TestClock clock;
	RunningClient client("127.0.0.1", balancer.port(), clock);

	const int connection = balancer.Accept(kHangMs);
	ASSERT_NE(connection, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(connection, 7, kHangMs), kHello);
	EXPECT_EQ(log.Count("Connected successfully to LoadBalancer", LL_INFO), 1);

	// Each answer is read to its exact length and the next must follow it at
	// once, so a byte too many, or an answer to what is no ping, shows as a
	// wrong answer next. The non-ping fills one whole receive (100 bytes), so
	// that the ping after it arrives as a chunk of its own.
	ASSERT_TRUE(nettest::SendAll(connection, " ab"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 3, kHangMs), " ab");
	ASSERT_TRUE(nettest::SendAll(connection, "xyz" + std::string(97, 'x')));  // not a ping
	ASSERT_TRUE(nettest::SendAll(connection, std::string(" \0\x01", 3)));
	EXPECT_EQ(nettest::ReceiveFor(connection, 3, kHangMs), std::string(" \0\x01", 3));
	ASSERT_TRUE(nettest::SendAll(connection, " end"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 4, kHangMs), " end");
	// The first ping of the link has its line, at the debug level.
	EXPECT_TRUE(log.Has("PONG", LL_DEBUG));
	EXPECT_EQ(log.Count("PONG"), 1);
	platform::CloseSocket(connection);
}

TEST(LoadbalancerClient, PingingFastGetsEveryAnswerAndOneLine)
{
	nettest::LoopbackListener balancer;
	test_support::LogCapture log(Server());
	test_support::TestClock clock;
	RunningClient client("127.0.0.1", balancer.port(), clock);
	const int connection = balancer.Accept(kHangMs);
	ASSERT_NE(connection, platform::kInvalidSocket);
	ASSERT_EQ(nettest::ReceiveFor(connection, 7, kHangMs), kHello);

	// Ping, answer, ping again at once: 300 pings in a second and a half.
	const int kPings = 300;
	for (int answered = 0; answered < kPings; ++answered)
	{
		const std::string ping = " " + std::to_string(answered % 1000);
		ASSERT_TRUE(nettest::SendAll(connection, ping));
		ASSERT_EQ(nettest::ReceiveFor(connection, ping.size(), kHangMs), ping) << "ping " << answered;
		clock.Advance(5);
	}
	EXPECT_EQ(log.Count("PONG"), 1) << kPings << " pings answered";
	platform::CloseSocket(connection);
}

TEST(LoadbalancerClient, BalancerGoneIsLoggedOnceAndTriedAgainWithGrowingPauses)
{
	std::unique_ptr<nettest::LoopbackListener> balancer(new nettest::LoopbackListener);
	const uint16_t port = balancer->port();
	test_support::LogCapture log(Server());
	test_support::TestClock clock;
	// Pauses of 100, 200, 400, 400 ... ms; a link held after 300 ms.
	RunningClient client("127.0.0.1", port, clock, TestPacing(100, 400, 300));
	int connection = balancer->Accept(kHangMs);
	ASSERT_NE(connection, platform::kInvalidSocket);
	ASSERT_EQ(nettest::ReceiveFor(connection, 7, kHangMs), kHello);
	clock.Advance(400);  // the link holds

	// Gone for two seconds: a try after each pause, one line.
	platform::CloseSocket(connection);
	balancer.reset();
	ASSERT_TRUE(LogReaches(log, "Lost connection to LoadBalancer", LL_WARNING, 1));
	const int64_t lostAt = clock.NowMs();
	std::vector<int64_t> pauses;
	int64_t pause = client.NextPause();
	while (clock.NowMs() - lostAt < 2000)
	{
		ASSERT_GT(pause, 0) << "no pause after " << pauses.size() << " tries";
		pauses.push_back(pause);
		client.EndPause();
		pause = client.NextPause();  // the try was refused
	}
	EXPECT_EQ(pauses, (std::vector<int64_t>{100, 200, 400, 400, 400, 400, 400}));
	EXPECT_EQ(log.Count("Lost connection to LoadBalancer", LL_WARNING), 1);
	EXPECT_EQ(log.Count("Could not connect to LoadBalancer", LL_ERROR), 1);
	EXPECT_FALSE(client.Ended(0));

	balancer.reset(new nettest::LoopbackListener(port));
	ASSERT_TRUE(balancer->ok());
	client.EndPause();
	connection = balancer->Accept(kHangMs);
	ASSERT_NE(connection, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(connection, 7, kHangMs), kHello);  // greeted again
	EXPECT_EQ(log.Count("Connected successfully to LoadBalancer", LL_INFO), 2);
	// The run of refusals ends with its count: one try per pause.
	bool counted = false;
	for (const LogRingEntry& line : log.Lines())
	{
		int tries = 0;
		if (std::sscanf(line.message.c_str(), "LoadBalancer answered again after %d failed tries", &tries) == 1)
		{
			counted = true;
			EXPECT_EQ(static_cast<size_t>(tries), pauses.size());
		}
	}
	EXPECT_TRUE(counted);
	ASSERT_TRUE(nettest::SendAll(connection, " again"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 6, kHangMs), " again");
	platform::CloseSocket(connection);
}

TEST(LoadbalancerClient, BalancerClosingAtOnceIsTriedWithDoublingPausesThenAgainSoonAfterALinkThatHeld)
{
	nettest::LoopbackListener balancer;
	test_support::LogCapture log(Server());
	test_support::TestClock clock;
	// A link held after 2 s.
	RunningClient client("127.0.0.1", balancer.port(), clock, TestPacing(100, 1600, 2000));
	// Five links closed at once: the pauses before the next ones double.
	std::vector<int64_t> pauses;
	for (int i = 0; i < 6; ++i)
	{
		const int connection = balancer.Accept(kHangMs);
		ASSERT_NE(connection, platform::kInvalidSocket) << "connection " << i;
		EXPECT_EQ(nettest::ReceiveFor(connection, 7, kHangMs), kHello);
		if (i < 5)
		{
			platform::CloseSocket(connection);
			pauses.push_back(client.NextPause());
			client.EndPause();
			continue;
		}
		// The sixth holds, then goes: the pause starts small again.
		ASSERT_TRUE(nettest::SendAll(connection, " held"));
		EXPECT_EQ(nettest::ReceiveFor(connection, 5, kHangMs), " held");
		clock.Advance(2300);
		platform::CloseSocket(connection);
	}
	const int64_t pauseAfterHeld = client.NextPause();
	client.EndPause();
	const int again = balancer.Accept(kHangMs);
	ASSERT_NE(again, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(again, 7, kHangMs), kHello);  // sent after its line

	EXPECT_EQ(pauses, (std::vector<int64_t>{100, 200, 400, 800, 1600}));
	EXPECT_GT(pauseAfterHeld, 0);
	EXPECT_LT(pauseAfterHeld, 1500) << "the pause after a link that held starts from the first again";
	EXPECT_EQ(log.Count("LoadBalancer closed the connection at once", LL_WARNING), 1);
	EXPECT_TRUE(log.Has("LoadBalancer had closed the connection at once 5 times in a row", LL_WARNING));
	EXPECT_EQ(log.Count("Lost connection to LoadBalancer", LL_WARNING), 1);
	EXPECT_EQ(log.Count("Connected successfully to LoadBalancer", LL_INFO), 7);
	platform::CloseSocket(again);
}

TEST(LoadbalancerClient, DefaultPacingWaitsASecondThenTwo)
{
	std::unique_ptr<nettest::LoopbackListener> balancer(new nettest::LoopbackListener);
	test_support::LogCapture log(Server());
	test_support::TestClock clock;
	RunningClient client("127.0.0.1", balancer->port(), clock);
	const int connection = balancer->Accept(kHangMs);
	ASSERT_NE(connection, platform::kInvalidSocket);
	ASSERT_EQ(nettest::ReceiveFor(connection, 7, kHangMs), kHello);
	// Closed at once and gone: tries after 1 s and 2 s more, none in between.
	platform::CloseSocket(connection);
	balancer.reset();
	EXPECT_EQ(client.NextPause(), 1000);
	client.EndPause();
	EXPECT_EQ(client.NextPause(), 2000);
	EXPECT_EQ(log.Count("LoadBalancer closed the connection at once", LL_WARNING), 1);
	EXPECT_EQ(log.Count("Could not connect to LoadBalancer", LL_ERROR), 1);
	client.Stop();
	EXPECT_TRUE(client.Ended(kHangMs)) << "Stop ends a pause";
}

TEST(LoadbalancerClient, UnreachableAtStartEndsTheThread)
{
	for (const std::string& address : {std::string("127.0.0.1"), std::string("0.0.0.0")})
	{
		SCOPED_TRACE(address);
		const int before = nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR);
		test_support::TestClock clock;
		RunningClient client(address, nettest::ClosedPort(), clock);
		EXPECT_TRUE(client.Ended(kHangMs));
		EXPECT_EQ(nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR), before + 1);
	}
}
