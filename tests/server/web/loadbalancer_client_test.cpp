// The load-balancer client against a tiny load balancer run by the test.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/server/web/web_test_server.h"
#include "tests/support/loopback.h"
#include "server/web/loadbalancer_client.h"

using nettest::Server;

namespace
{
// The greeting every RunningClient should send; the first test ties it to HelloMessage(1, 34255),
// the same weight and port RunningClient passes.
const std::string kHello("\x02\x01\x00\x00\x00\xCF\x85", 7);

// Runs the client's thread body on a thread the test can join.
class RunningClient
{
public:
	RunningClient(const std::string& address, uint16_t port)
		: client_(Server(), address, port, 1, 34255), done_(std::async(std::launch::async, [this] { client_.Run(); }))
	{
	}
	// True when the thread body returned within the time.
	bool Ended(int timeout_ms)
	{
		return done_.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
	}
	void Stop() { client_.Stop(); }

private:
	// Declared before done_, so the client is built before the async thread calls Run. It is also
	// destroyed after done_, whose destructor waits for that thread, as a std::async future does.
	CLoadbalancerClient client_;
	std::future<void> done_;
};
}  // namespace

TEST(LoadbalancerClient, HelloCarriesWeightAndPortLittleEndian)
{
	EXPECT_EQ(CLoadbalancerClient::HelloMessage(1, 34255), kHello);
	// Byte 0 is 0x02, then the weight's four bytes lowest first, then the port's two: 0x01020304
	// goes out as 04 03 02 01, 0x0A0B as 0B 0A.
	EXPECT_EQ(CLoadbalancerClient::HelloMessage(0x01020304, 0x0A0B), std::string("\x02\x04\x03\x02\x01\x0B\x0A", 7));
	// 70000 does not fit in 16 bits, so only its low bits 0x1170 go out as 70 11, and -1 becomes
	// four 0xFF bytes.
	EXPECT_EQ(CLoadbalancerClient::HelloMessage(-1, 70000), std::string("\x02\xFF\xFF\xFF\xFF\x70\x11", 7));
}

TEST(LoadbalancerClient, ResolvesDottedAddressesAndNames)
{
	EXPECT_EQ(CLoadbalancerClient::ResolveHost("127.0.0.1"), nettest::Loopback());
	EXPECT_EQ(CLoadbalancerClient::ResolveHost("localhost"), nettest::Loopback());
}

TEST(LoadbalancerClient, GreetsAnswersPingsAndReconnects)
{
	std::unique_ptr<nettest::LoopbackListener> balancer(new nettest::LoopbackListener);
	const uint16_t port = balancer->port();
	RunningClient client("127.0.0.1", port);

	int connection = balancer->Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);
	EXPECT_EQ(nettest::CountLog("Connected successfully to LoadBalancer", LL_INFO), 1);

	ASSERT_TRUE(nettest::SendAll(connection, " ab"));
	// A message starting with a space is a ping and comes back unchanged; the 500 ms window would
	// also catch any extra bytes.
	EXPECT_EQ(nettest::ReceiveFor(connection, 100, 500), " ab");  // exactly those bytes, nothing more
	EXPECT_EQ(nettest::CountLog("PONG", LL_INFO), 1);
	ASSERT_TRUE(nettest::SendAll(connection, "xyz"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 100, 300), "");  // not a ping
	// A ping holding a NUL byte still comes back as all three bytes.
	ASSERT_TRUE(nettest::SendAll(connection, std::string(" \0\x01", 3)));
	EXPECT_EQ(nettest::ReceiveFor(connection, 100, 500), std::string(" \0\x01", 3));
	EXPECT_EQ(nettest::CountLog("PONG", LL_INFO), 2);

	// The load balancer goes away for a while: failed tries every 50 ms.
	platform::CloseSocket(connection);
	balancer.reset();
	// At one try per 50 ms, 400 ms gives about eight failures; the bounds below leave room for a
	// slow scheduler.
	std::this_thread::sleep_for(std::chrono::milliseconds(400));
	const int failures = nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR);
	EXPECT_GE(failures, 2);
	EXPECT_LE(failures, 12);
	// Having connected once, the client keeps retrying instead of ending, unlike the
	// unreachable-at-start case below.
	EXPECT_FALSE(client.Ended(0));

	// Listen again on the same port, the one the client was given.
	balancer.reset(new nettest::LoopbackListener(port));
	ASSERT_TRUE(balancer->ok());
	connection = balancer->Accept();
	ASSERT_NE(connection, platform::kInvalidSocket);
	EXPECT_EQ(nettest::ReceiveFor(connection, 7, 2000), kHello);  // greeted again
	EXPECT_EQ(nettest::CountLog("Connected successfully to LoadBalancer", LL_INFO), 2);
	ASSERT_TRUE(nettest::SendAll(connection, " again"));
	EXPECT_EQ(nettest::ReceiveFor(connection, 6, 1000), " again");

	// After Stop and closing the connection, the thread body must return within 2000 ms.
	client.Stop();
	platform::CloseSocket(connection);
	EXPECT_TRUE(client.Ended(2000));
}

TEST(LoadbalancerClient, UnreachableAtStartEndsTheThread)
{
	for (const std::string& address : {std::string("127.0.0.1"), std::string("0.0.0.0")})
	{
		SCOPED_TRACE(address);
		// Log counts carry over between loop passes, so each pass compares against the count taken
		// before it.
		const int before = nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR);
		RunningClient client(address, nettest::ClosedPort());
		EXPECT_TRUE(client.Ended(2000));
		// Exactly one failed try: when the first connect fails, Run ends instead of retrying.
		EXPECT_EQ(nettest::CountLog("Could not connect to LoadBalancer", LL_ERROR), before + 1);
	}
}
