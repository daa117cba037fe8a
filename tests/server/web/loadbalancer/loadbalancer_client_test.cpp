// The load-balancer client against a tiny load balancer run by the test.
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
#include "server/web/loadbalancer/loadbalancer_client.h"

using nettest::Server;

namespace
{
const std::string kHello("\x02\x01\x00\x00\x00\xCF\x85", 7);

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
	RunningClient(const std::string& address, uint16_t port,
		const LoadbalancerPacing& pacing = LoadbalancerPacing())
		: client_(Server(), address, port, 1, 34255, pacing),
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

private:
	CLoadbalancerClient client_;
	std::future<void> done_;
};

using Clock = std::chrono::steady_clock;

int64_t MsBetween(Clock::time_point from, Clock::time_point to)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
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
	RunningClient client("127.0.0.1", balancer.port());

	const int connection = balancer.Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);
	EXPECT_EQ(log.Count("Connected successfully to LoadBalancer", LL_INFO), 1);

	ASSERT_TRUE(nettest::SendAll(connection, " ab"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 100, 500), " ab");  // exactly those bytes, nothing more
	ASSERT_TRUE(nettest::SendAll(connection, "xyz"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 100, 300), "");  // not a ping
	ASSERT_TRUE(nettest::SendAll(connection, std::string(" \0\x01", 3)));
	EXPECT_EQ(nettest::ReceiveFor(connection, 100, 500), std::string(" \0\x01", 3));
	// The first ping of the link has its line, at the debug level.
	EXPECT_TRUE(log.Has("PONG", LL_DEBUG));
	EXPECT_EQ(log.Count("PONG"), 1);
	platform::CloseSocket(connection);
}

TEST(LoadbalancerClient, PingingFastGetsEveryAnswerAndOneLine)
{
	nettest::LoopbackListener balancer;
	test_support::LogCapture log(Server());
	RunningClient client("127.0.0.1", balancer.port());
	const int connection = balancer.Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	ASSERT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);

	// Ping, answer, ping again at once, for a second and a half.
	const Clock::time_point start = Clock::now();
	int answered = 0;
	while (nettest::SecondsSince(start) < 1.5)
	{
		const std::string ping = " " + std::to_string(answered % 1000);
		ASSERT_TRUE(nettest::SendAll(connection, ping));
		ASSERT_EQ(nettest::ReceiveFor(connection, ping.size(), 2000), ping) << "ping " << answered;
		++answered;
	}
	EXPECT_GT(answered, 50);
	EXPECT_EQ(log.Count("PONG"), 1) << answered << " pings answered";
	platform::CloseSocket(connection);
}

TEST(LoadbalancerClient, BalancerGoneIsLoggedOnceAndTriedAgainWithGrowingPauses)
{
	std::unique_ptr<nettest::LoopbackListener> balancer(new nettest::LoopbackListener);
	const uint16_t port = balancer->port();
	test_support::LogCapture log(Server());
	// Pauses of 100, 200, 400, 400 ... ms; a link held after 300 ms.
	RunningClient client("127.0.0.1", port, TestPacing(100, 400, 300));
	int connection = balancer->Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	ASSERT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);
	std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the link holds

	// Gone for two seconds: about eight tries, one line.
	platform::CloseSocket(connection);
	balancer.reset();
	std::this_thread::sleep_for(std::chrono::milliseconds(2000));
	EXPECT_EQ(log.Count("Lost connection to LoadBalancer", LL_WARNING), 1);
	EXPECT_EQ(log.Count("Could not connect to LoadBalancer", LL_ERROR), 1);
	EXPECT_FALSE(client.Ended(0));

	balancer.reset(new nettest::LoopbackListener(port));
	ASSERT_TRUE(balancer->ok());
	connection = balancer->Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);  // greeted again
	EXPECT_EQ(log.Count("Connected successfully to LoadBalancer", LL_INFO), 2);
	// The run of refusals ends with its count: at most one try per pause, so
	// no more than 2000 / 100 of them.
	bool counted = false;
	for (const LogRingEntry& line : log.Lines())
	{
		int tries = 0;
		if (std::sscanf(line.message.c_str(), "LoadBalancer answered again after %d failed tries", &tries) == 1)
		{
			counted = true;
			EXPECT_GE(tries, 2);
			EXPECT_LE(tries, 20);
		}
	}
	EXPECT_TRUE(counted);
	ASSERT_TRUE(nettest::SendAll(connection, " again"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 6, 1000), " again");
	platform::CloseSocket(connection);
}

TEST(LoadbalancerClient, BalancerClosingAtOnceIsTriedWithDoublingPausesThenAgainSoonAfterALinkThatHeld)
{
	nettest::LoopbackListener balancer;
	test_support::LogCapture log(Server());
	// A link held after 2 s: a test slow to close one under load still closes it "at once".
	RunningClient client("127.0.0.1", balancer.port(), TestPacing(100, 1600, 2000));
	// Five links closed at once: the pauses before the next ones double.
	std::vector<Clock::time_point> accepted;
	for (int i = 0; i < 6; ++i)
	{
		const int connection = balancer.Accept(10000);
		ASSERT_NE(connection, platform::kInvalidSocket) << "connection " << i;
		accepted.push_back(Clock::now());
		EXPECT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);
		if (i < 5)
		{
			platform::CloseSocket(connection);
			continue;
		}
		// The sixth holds, then goes: the pause starts small again.
		ASSERT_TRUE(nettest::SendAll(connection, " held"));
		EXPECT_EQ(nettest::ReceiveFor(connection, 5, 2000), " held");
		std::this_thread::sleep_for(std::chrono::milliseconds(2300));
		platform::CloseSocket(connection);
	}
	const Clock::time_point lost = Clock::now();
	const int again = balancer.Accept(10000);
	ASSERT_NE(again, platform::kInvalidSocket);
	const int64_t pauseAfterHeld = MsBetween(lost, Clock::now());
	EXPECT_EQ(nettest::ReceiveFor(again, 7, 2000), kHello);  // sent after its line

	const int64_t planned[] = {100, 200, 400, 800, 1600};
	for (size_t i = 0; i + 1 < accepted.size(); ++i)
	{
		// A pause is never shorter than planned (less a tick); a loaded machine may make it longer.
		EXPECT_GE(MsBetween(accepted[i], accepted[i + 1]), planned[i] - 10) << "pause " << i;
	}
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
	RunningClient client("127.0.0.1", balancer->port());
	const int connection = balancer->Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	ASSERT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);
	// Closed at once and gone: tries after 1 s and 2 s more, none in between.
	platform::CloseSocket(connection);
	balancer.reset();
	std::this_thread::sleep_for(std::chrono::milliseconds(2500));
	EXPECT_EQ(log.Count("LoadBalancer closed the connection at once", LL_WARNING), 1);
	EXPECT_EQ(log.Count("Could not connect to LoadBalancer", LL_ERROR), 1);
	client.Stop();
	EXPECT_TRUE(client.Ended(2000)) << "Stop ends a pause";
}

TEST(LoadbalancerClient, UnreachableAtStartEndsTheThread)
{
	for (const std::string& address : {std::string("127.0.0.1"), std::string("0.0.0.0")})
	{
		SCOPED_TRACE(address);
		const int before = nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR);
		RunningClient client(address, nettest::ClosedPort());
		EXPECT_TRUE(client.Ended(2000));
		EXPECT_EQ(nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR), before + 1);
	}
}
