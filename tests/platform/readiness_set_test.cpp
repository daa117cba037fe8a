// The readiness set over a real connection on 127.0.0.1: one-shot reports,
// arming from another thread, hang-ups, and edge reports shared by several
// waiting threads as the FastCGI workers use them; and every wait of the
// layer on descriptors going on through signals.
#include "platform/readiness_set.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "tests/support/loopback.h"
#include "tests/support/thread_state.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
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

// The peer's hang-up has reached this end (looked at without reading).
bool HangUpArrived(int socket)
{
	pollfd p = {socket, POLLRDHUP, 0};
	return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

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
	const long waiter = test_support::ThisThreadId();
	std::atomic<bool> armedInTheWait{false};
	std::thread armer([&] {
		armedInTheWait = nettest::WaitUntil([&] { return test_support::BlockedInReadinessWait(waiter); });
		set.Arm(pair.server, 9);
	});
	const int ready = WaitOnce(set, test_support::kHangMs, &key);
	armer.join();
	EXPECT_TRUE(armedInTheWait.load());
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

	// Bytes arrive while three threads wait: one of them is told, and the
	// other two are back in their waits, told nothing. Each later arrival is
	// one more change, told to one more of them.
	const int kWaiters = 3;
	std::atomic<int> reports{0};
	std::atomic<long> ids[kWaiters];
	std::vector<std::thread> waiters;
	for (int i = 0; i < kWaiters; ++i)
	{
		ids[i] = 0;
		waiters.emplace_back([&, i] {
			ids[i] = test_support::ThisThreadId();
			uint64_t got = 0;
			reports += WaitOnce(set, test_support::kHangMs, &got);
			ids[i] = 0;
		});
	}
	const auto waiting = [&] {
		int n = 0;
		for (const auto& id : ids)
			n += id != 0 && test_support::BlockedInReadinessWait(id) ? 1 : 0;
		return n;
	};
	EXPECT_TRUE(nettest::WaitUntil([&] { return waiting() == kWaiters; }));
	// Each send ends one waiter, also when a check fails, so that all join.
	for (int told = 1; told <= kWaiters; ++told)
	{
		SCOPED_TRACE(told);
		EXPECT_EQ(platform::SendSome(pair.client, "a", 1), 1);
		EXPECT_TRUE(nettest::WaitUntil([&] { return reports > told || (reports == told && waiting() == kWaiters - told); }));
		EXPECT_EQ(reports.load(), told);
	}
	for (std::thread& t : waiters)
		t.join();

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
	// Both have arrived before the wait begins.
	ASSERT_TRUE(nettest::WaitUntil([&] { return HangUpArrived(pair.server); }));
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
std::atomic<int> g_handled{0};

void CountSignal(int)
{
	g_handled.fetch_add(1);
}

// A signal whose handler is installed without SA_RESTART ends a wait with
// EINTR, as a stop and continue ends some: the waits go on, for the time
// left, and report what they wait for.
TEST(InterruptedWaits, GoOnThroughSignalsAndReportWhatTheyWaitFor)
{
	struct sigaction counting = {};
	counting.sa_handler = CountSignal;
	sigemptyset(&counting.sa_mask);
	struct sigaction saved = {};
	ASSERT_EQ(sigaction(SIGUSR2, &counting, &saved), 0);
	const struct
	{
		const char* name;
		std::function<int(int fd, int timeoutMs)> wait;  // 1 ready, 0 time-out, -1 failed
	} waits[] = {
		{"PollReadable",
			[](int fd, int timeoutMs) {
				platform::PollEntry entry{fd, false};
				return platform::PollReadable(&entry, 1, timeoutMs);
			}},
		{"ReadinessSet",
			[](int fd, int timeoutMs) {
				platform::ReadinessSet set;
				uint64_t key = 0;
				std::string failure;
				return set.AddLasting(fd, 0) ? set.Wait(&key, 1, timeoutMs, &failure) : -1;
			}},
		{"WaitReadable",
			[](int fd, int timeoutMs) {
				const platform::WaitResult r = platform::WaitReadable(fd, timeoutMs);
				return r == platform::WaitResult::Ready ? 1 : r == platform::WaitResult::TimedOut ? 0 : -1;
			}},
	};
	for (const auto& w : waits)
	{
		// Without end (made ready after the signals), and with a time-out
		// that nothing ends before.
		for (const int timeoutMs : {-1, 300})
		{
			SCOPED_TRACE(std::string(w.name) + " " + std::to_string(timeoutMs));
			platform::WakeupDescriptor wakeup;
			ASSERT_GE(wakeup.fd(), 0);
			std::atomic<long> tid{0};
			std::atomic<bool> done{false};
			int result = -2;
			std::thread waiter([&] {
				tid = test_support::ThisThreadId();
				result = w.wait(wakeup.fd(), timeoutMs);
				done = true;
			});
			ASSERT_TRUE(nettest::WaitUntil([&] { return tid != 0; }));
			for (int i = 0; i < 3 && !done; ++i)
			{
				// Asleep in its wait (nothing else of it sleeps).
				if (!nettest::WaitUntil([&] { return done || test_support::ThreadState(tid) == 'S'; }, 10000))
					break;
				const int before = g_handled.load();
				pthread_kill(waiter.native_handle(), SIGUSR2);
				EXPECT_TRUE(nettest::WaitUntil([&] { return g_handled.load() > before; }, 10000));
			}
			if (timeoutMs < 0)
			{
				EXPECT_TRUE(nettest::WaitUntil([&] { return done || test_support::ThreadState(tid) == 'S'; }, 10000));
				EXPECT_FALSE(done) << "the wait ended before its descriptor was ready";
				wakeup.Signal();
			}
			waiter.join();
			EXPECT_EQ(result, timeoutMs < 0 ? 1 : 0);
		}
	}
	sigaction(SIGUSR2, &saved, nullptr);
}
}  // namespace
