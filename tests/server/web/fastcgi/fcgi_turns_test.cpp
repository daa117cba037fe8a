// The workers' turns at a readiness set, driven through wake-up descriptors
// in a real set: no sockets, no listener, no sleeps. Each report a worker
// takes is one key; what it stands for is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/readiness_set.h"
#include "platform/tcp_listener.h"
#include "server/web/fastcgi/fcgi_turns.h"
#include "tests/support/wait_until.h"

namespace
{
using test_support::WaitUntil;

// A readiness set whose keys are wake-up descriptors, one-shot: each is
// reported once, when it is signalled.
class Keys
{
public:
	explicit Keys(size_t count)
	{
		for (size_t i = 0; i < count; ++i)
		{
			wakeups_.emplace_back(new platform::WakeupDescriptor);
			EXPECT_GE(wakeups_.back()->fd(), 0);
			EXPECT_TRUE(set.AddOneShot(wakeups_.back()->fd(), Key(i)));
		}
	}
	static uint64_t Key(size_t i) { return 100 + i; }
	// Key(i) is reported, once.
	void Signal(size_t i) { wakeups_[i]->Signal(); }

	platform::ReadinessSet set;

private:
	std::vector<std::unique_ptr<platform::WakeupDescriptor>> wakeups_;
};

FcgiTurns::WaitFailed FailTest()
{
	return [](const std::string& failure) { ADD_FAILURE() << "wait failed: " << failure; };
}

const FcgiTurns::Claim kTakeAll = [](uint64_t, bool) { return true; };

// One worker takes the reports of one wait one after the other: the rest
// queue for its next turns, which take them without a wait of their own.
TEST(FcgiTurns, OneWaitsReportsQueueForTheNextTurns)
{
	Keys keys(3);
	FcgiTurns turns(keys.set, 8, FailTest());
	for (size_t i = 0; i < 3; ++i)
		keys.Signal(i);
	FcgiTurns::Worker me;
	std::set<uint64_t> taken{turns.Next(me, false, kTakeAll)};
	EXPECT_EQ(2u, turns.QueuedReports());
	taken.insert(turns.Next(me, true, kTakeAll));
	taken.insert(turns.Next(me, true, kTakeAll));
	EXPECT_EQ((std::set<uint64_t>{Keys::Key(0), Keys::Key(1), Keys::Key(2)}), taken);
	EXPECT_EQ(0u, turns.QueuedReports());
}

// A key reported again comes behind what the set holds for others now, also
// when no worker waits on the set; a report the claim refuses is dropped and
// the worker takes the next one.
TEST(FcgiTurns, AKeyReportedAgainComesBehindTheSetsReportsAndRefusedOnesAreDropped)
{
	struct Case
	{
		const char* name;
		std::set<uint64_t> refused;
	};
	const uint64_t again = 7;
	for (const Case& c : {Case{"all taken", {}}, Case{"one refused", {Keys::Key(1)}}, Case{"again refused", {again}}})
	{
		SCOPED_TRACE(c.name);
		Keys keys(3);
		FcgiTurns turns(keys.set, 8, FailTest());
		for (size_t i = 0; i < 3; ++i)
			keys.Signal(i);
		turns.ReportAgain(again);
		EXPECT_EQ(4u, turns.QueuedReports());
		const FcgiTurns::Claim claim = [&](uint64_t key, bool) { return c.refused.count(key) == 0; };
		FcgiTurns::Worker me;
		std::vector<uint64_t> taken;
		while (turns.QueuedReports() > 0)
		{
			const size_t before = turns.QueuedReports();
			if (before == 1 && c.refused.count(again) != 0)
				break;  // the last is refused: a turn would wait on the set
			taken.push_back(turns.Next(me, !taken.empty(), claim));
		}
		std::set<uint64_t> expected{Keys::Key(0), Keys::Key(1), Keys::Key(2), again};
		for (uint64_t key : c.refused)
			expected.erase(key);
		EXPECT_EQ(expected, std::set<uint64_t>(taken.begin(), taken.end()));
		ASSERT_FALSE(taken.empty());
		if (c.refused.count(again) == 0)
		{
			EXPECT_EQ(again, taken.back());
		}
	}
}

// A worker whose turn lasts (an action that runs long) holds up no report:
// the one parked meanwhile takes it, and the next after it too.
TEST(FcgiTurns, AParkedWorkerTakesWhatArrivesWhileTheOtherServesLong)
{
	Keys keys(3);
	FcgiTurns turns(keys.set, 8, FailTest());
	std::mutex mutex;
	std::vector<uint64_t> served;
	std::atomic<int> turnsTaken{0};
	// Each worker takes one turn and then serves "for ever" (until the test ends).
	std::atomic<bool> done{false};
	auto worker = [&](int turnCount) {
		FcgiTurns::Worker me;
		for (int i = 0; i < turnCount; ++i)
		{
			const uint64_t key = turns.Next(me, i > 0, kTakeAll);
			std::lock_guard<std::mutex> lock(mutex);
			served.push_back(key);
			++turnsTaken;
		}
		while (!done)
			std::this_thread::yield();
	};
	// One leads (waits on the set), the other parks as the standby.
	std::thread first(worker, 1);
	std::thread second(worker, 2);
	ASSERT_TRUE(WaitUntil([&] { return turns.ParkedWorkers() == 1; }));
	keys.Signal(0);
	ASSERT_TRUE(WaitUntil([&] { return turnsTaken == 1; }));
	// Its taker serves on; what comes now is the other's.
	keys.Signal(1);
	ASSERT_TRUE(WaitUntil([&] { return turnsTaken == 2; }));
	keys.Signal(2);
	ASSERT_TRUE(WaitUntil([&] { return turnsTaken == 3; }));
	done = true;
	first.join();
	second.join();
	EXPECT_EQ((std::vector<uint64_t>{Keys::Key(0), Keys::Key(1), Keys::Key(2)}), served);
}
}  // namespace
