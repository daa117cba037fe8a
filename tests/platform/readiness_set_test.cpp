// The readiness set over a real connection on 127.0.0.1: one-shot reports,
// arming from another thread, hang-ups, and edge reports shared by several
// waiting threads as the FastCGI workers use them.
#include "platform/readiness_set.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A connected pair of sockets on 127.0.0.1.
struct LoopbackPair
{
	LoopbackPair()
	{
		nettest::LoopbackListener listening;
		EXPECT_TRUE(listening.ok());
		client = nettest::ConnectTo(nettest::Loopback(), listening.port());
		server = listening.Accept();
		EXPECT_GE(server, 0);
	}
	~LoopbackPair()
	{
		platform::CloseSocket(client);
		platform::CloseSocket(server);
	}
	int client = -1;
	int server = -1;
};

int WaitOnce(platform::ReadinessSet& set, int timeoutMs, uint64_t* key)
{
	std::string failure;
	const int ready = set.Wait(key, 1, timeoutMs, &failure);
	EXPECT_GE(ready, 0) << failure;
	return ready;
}

TEST(ReadinessSet, OneShotIsReportedOnceAndAtOnceWhenArmedWithBytesWaiting)
{
	LoopbackPair pair;
	platform::ReadinessSet set;
	ASSERT_TRUE(set.IsOpen());
	ASSERT_TRUE(set.AddOneShot(pair.server, 7));
	uint64_t key = 0;
	EXPECT_EQ(WaitOnce(set, 0, &key), 0);

	ASSERT_EQ(platform::SendSome(pair.client, "a", 1), 1);
	ASSERT_EQ(WaitOnce(set, 5000, &key), 1);
	EXPECT_EQ(key, 7u);
	// The byte is still unread, but the set is quiet until it is armed again.
	EXPECT_EQ(WaitOnce(set, 20, &key), 0);
	ASSERT_TRUE(set.Arm(pair.server, 8));
	ASSERT_EQ(WaitOnce(set, 0, &key), 1);
	EXPECT_EQ(key, 8u);

	// Armed from another thread while the wait is on, with more bytes there
	// before the arming: the wait ends.
	char buffer[8];
	ASSERT_EQ(platform::ReceiveSome(pair.server, buffer, sizeof(buffer)), 1);
	ASSERT_EQ(platform::SendSome(pair.client, "b", 1), 1);
	std::thread armer([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		set.Arm(pair.server, 9);
	});
	const int ready = WaitOnce(set, 5000, &key);
	armer.join();
	ASSERT_EQ(ready, 1);
	EXPECT_EQ(key, 9u);

	// A peer that hangs up counts as readable.
	ASSERT_TRUE(set.Arm(pair.server, 10));
	ASSERT_EQ(WaitOnce(set, 5000, &key), 1);
	ASSERT_EQ(platform::ReceiveSome(pair.server, buffer, sizeof(buffer)), 1);
	platform::CloseSocket(pair.client);
	pair.client = -1;
	ASSERT_TRUE(set.Arm(pair.server, 11));
	ASSERT_EQ(WaitOnce(set, 5000, &key), 1);
	EXPECT_EQ(key, 11u);
	EXPECT_EQ(platform::ReceiveSome(pair.server, buffer, sizeof(buffer)), 0);
}

TEST(ReadinessSet, EdgeIsReportedOncePerChangeToOneOfSeveralWaiters)
{
	LoopbackPair pair;
	platform::ReadinessSet set;
	ASSERT_TRUE(set.AddEdge(pair.server, 4, false));
	uint64_t key = 0;
	EXPECT_EQ(WaitOnce(set, 20, &key), 0);
	// Watched for writing too: writable as it is refreshed; then quiet while
	// nothing changes.
	ASSERT_TRUE(set.RefreshEdge(pair.server, 5, true));
	ASSERT_EQ(WaitOnce(set, 1000, &key), 1);
	EXPECT_EQ(key, 5u);
	EXPECT_EQ(WaitOnce(set, 20, &key), 0);

	// Bytes arrive while three threads wait: one of them is told.
	std::atomic<int> reports{0};
	std::vector<std::thread> waiters;
	for (int i = 0; i < 3; ++i)
	{
		waiters.emplace_back([&] {
			uint64_t got = 0;
			reports += WaitOnce(set, 400, &got);
		});
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ASSERT_EQ(platform::SendSome(pair.client, "a", 1), 1);
	for (std::thread& t : waiters)
		t.join();
	EXPECT_EQ(reports.load(), 1);

	// Unread, the byte is not reported again; a refresh or more bytes are.
	EXPECT_EQ(WaitOnce(set, 20, &key), 0);
	ASSERT_TRUE(set.RefreshEdge(pair.server, 6, false));
	ASSERT_EQ(WaitOnce(set, 0, &key), 1);
	EXPECT_EQ(key, 6u);
	ASSERT_EQ(platform::SendSome(pair.client, "b", 1), 1);
	ASSERT_EQ(WaitOnce(set, 1000, &key), 1);
	EXPECT_EQ(WaitOnce(set, 20, &key), 0);
}

// Bytes and the peer's hang-up that arrive together make one edge report: it
// says that the peer hung up, so that its reader reads on to the end.
TEST(ReadinessSet, EdgeReportOfBytesAndHangUpTogetherSaysSo)
{
	LoopbackPair pair;
	platform::ReadinessSet set;
	ASSERT_TRUE(set.AddEdge(pair.server, 3, false));
	std::string failure;
	uint64_t key = 0;
	bool hungUp = true;
	ASSERT_EQ(platform::SendSome(pair.client, "ab", 2), 2);
	ASSERT_EQ(set.Wait(&key, 1, 1000, &failure, &hungUp), 1) << failure;
	EXPECT_FALSE(hungUp);

	char buffer[8];
	ASSERT_EQ(platform::ReceiveSome(pair.server, buffer, sizeof(buffer)), 2);
	ASSERT_EQ(platform::SendSome(pair.client, "cd", 2), 2);
	platform::CloseSocket(pair.client);
	pair.client = -1;
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ASSERT_EQ(set.Wait(&key, 1, 1000, &failure, &hungUp), 1) << failure;
	EXPECT_EQ(key, 3u);
	EXPECT_TRUE(hungUp);
	// One report for both: the bytes, and then the end, are read without one.
	EXPECT_EQ(set.Wait(&key, 1, 20, &failure, &hungUp), 0);
	EXPECT_EQ(platform::ReceiveSome(pair.server, buffer, sizeof(buffer)), 2);
	EXPECT_EQ(platform::ReceiveSome(pair.server, buffer, sizeof(buffer)), 0);
}

TEST(ReadinessSet, LastingDescriptorIsReportedUntilDrained)
{
	platform::ReadinessSet set;
	platform::WakeupDescriptor wakeup;
	ASSERT_GE(wakeup.fd(), 0);
	ASSERT_TRUE(set.AddLasting(wakeup.fd(), 0));
	uint64_t key = 1;
	EXPECT_EQ(WaitOnce(set, 0, &key), 0);
	wakeup.Signal();
	ASSERT_EQ(WaitOnce(set, 5000, &key), 1);
	EXPECT_EQ(key, 0u);
	EXPECT_EQ(WaitOnce(set, 0, &key), 1);
	wakeup.Drain();
	EXPECT_EQ(WaitOnce(set, 0, &key), 0);
}
}  // namespace
