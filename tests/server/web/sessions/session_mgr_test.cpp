// The session manager with real locks and threads; its sweep on a test clock.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_util.h"
#include "server/interface/IObject.h"
#include "tests/server/web/web_test_server.h"
#include "tests/support/loopback.h"
#include "tests/support/test_clock.h"
#include "server/locks/mutex.h"
#include "server/web/sessions/session_mgr.h"

using nettest::Server;

namespace
{
const std::u16string kAlphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// An attached object that writes its name into a shared list when released.
class Attached : public IObject
{
public:
	Attached(std::vector<std::string>& released, std::mutex& lock, const std::string& name)
		: released_(released), lock_(lock), name_(name) {}
	void Release() override
	{
		{
			std::lock_guard<std::mutex> guard(lock_);
			released_.push_back(name_);
		}
		delete this;
	}

private:
	std::vector<std::string>& released_;
	std::mutex& lock_;
	std::string name_;
};

class SessionMgrTest : public ::testing::Test
{
protected:
	SessionMgrTest() : mgr(Server(), clock) {}

	void Attach(SessionRecord* record, const std::string& name)
	{
		record->objects[Utf8ToWide(name)] = new Attached(released, releasedLock, name);
	}
	std::vector<std::string> Released()
	{
		std::lock_guard<std::mutex> guard(releasedLock);
		return released;
	}
	// Another thread acquires the session (and releases it at once): true when it got it.
	std::future<bool> AcquireOnAnotherThread(const std::u16string& id, const std::u16string& ident)
	{
		return std::async(std::launch::async, [this, id, ident] {
			SessionRecord* record = mgr.AcquireSession(id, ident, false);
			mgr.ReleaseSession(record);
			return record != nullptr;
		});
	}
	// True when another thread acquires the session (a bound only a hang reaches).
	bool OtherThreadAcquires(const std::u16string& id, const std::u16string& ident)
	{
		std::future<bool> result = AcquireOnAnotherThread(id, ident);
		return result.wait_for(std::chrono::seconds(60)) == std::future_status::ready && result.get();
	}
	// True once a thread is blocked on the session's own lock.
	static bool SomeoneWaitsFor(SessionRecord* record)
	{
		const CMutex* lock = dynamic_cast<CMutex*>(record->sessionMutex);
		return lock != nullptr && nettest::WaitUntil([lock] { return lock->Waiters() > 0; }, 60000);
	}

	std::mutex releasedLock;
	std::vector<std::string> released;
	test_support::TestClock clock;
	CSessionMgr mgr;
};
// The captured lines as a test compares them, oldest first.
std::vector<test_support::LogLine> LinesOf(const test_support::LogCapture& log)
{
	std::vector<test_support::LogLine> lines;
	for (const LogRingEntry& e : log.Lines())
		lines.push_back(test_support::LogLine{e.level, e.message});
	return lines;
}
}  // namespace

TEST_F(SessionMgrTest, IdsHaveThirtyCharactersFromTheAlphabet)
{
	std::set<std::u16string> seen;
	for (int i = 0; i < 50; ++i)
	{
		const std::u16string id = mgr.CreateSession(u"user", u"ident", false);
		ASSERT_EQ(id.size(), 30u);
		EXPECT_EQ(id.find_first_not_of(kAlphabet), std::u16string::npos);
		seen.insert(id);
	}
	EXPECT_EQ(seen.size(), 50u);
	EXPECT_EQ(mgr.SessionCount(), 50u);
}

TEST_F(SessionMgrTest, AcquireNeedsTheSameIdentificationText)
{
	const std::u16string id = mgr.CreateSession(u"alice", u"browser-1", false);
	EXPECT_EQ(mgr.AcquireSession(id, u"browser-2", true), nullptr);
	EXPECT_EQ(mgr.AcquireSession(id, u"Browser-1", true), nullptr);
	EXPECT_EQ(mgr.AcquireSession(u"no-such-session", u"browser-1", true), nullptr);
	SessionRecord* record = mgr.AcquireSession(id, u"browser-1", true);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->user, u"alice");
	EXPECT_EQ(record->sessionId, id);
	EXPECT_EQ(record->ident, u"browser-1");
	EXPECT_EQ(record->intValue, -1);
	EXPECT_TRUE(record->values.empty() && record->wordMap1.empty() && record->wordMap2.empty());
	EXPECT_NE(record->sessionLock, nullptr);
	std::future<bool> other = AcquireOnAnotherThread(id, u"browser-1");
	EXPECT_TRUE(SomeoneWaitsFor(record));  // held by this thread
	mgr.ReleaseSession(record);
	EXPECT_TRUE(other.get());
	EXPECT_TRUE(OtherThreadAcquires(id, u"browser-1"));
	mgr.ReleaseSession(nullptr);
	mgr.LockSession(nullptr);
}

TEST_F(SessionMgrTest, ReplacingFindsASessionWhoseUserWasSetWhileHeld)
{
	// A session made before the login, given its user by the plug-in.
	const std::u16string anonymousId = mgr.CreateSession(u"", u"x", false);
	SessionRecord* record = mgr.AcquireSession(anonymousId, u"x", false);
	ASSERT_NE(record, nullptr);
	record->user = u"carol";
	mgr.ReleaseSession(record);
	const std::u16string untouchedId = mgr.CreateSession(u"", u"x", false);

	mgr.CreateSession(u"carol", u"x", true);
	EXPECT_EQ(mgr.AcquireSession(anonymousId, u"x", false), nullptr);
	SessionRecord* untouched = mgr.AcquireSession(untouchedId, u"x", false);
	EXPECT_NE(untouched, nullptr);  // still under the empty name, not replaced
	mgr.ReleaseSession(untouched);
	EXPECT_EQ(mgr.SessionCount(), 2u);
}

TEST_F(SessionMgrTest, ReplacingRemovesEveryEarlierSessionOfTheUser)
{
	std::vector<std::u16string> aliceIds;
	for (int i = 0; i < 3; ++i)
	{
		aliceIds.push_back(mgr.CreateSession(u"alice", u"x", false));
		SessionRecord* record = mgr.AcquireSession(aliceIds.back(), u"x", false);
		Attach(record, "alice" + std::to_string(i));
		mgr.ReleaseSession(record);
	}
	const std::u16string bobId = mgr.CreateSession(u"bob", u"x", true);
	EXPECT_EQ(mgr.SessionCount(), 4u);  // another user's replace leaves alice alone

	const std::u16string newId = mgr.CreateSession(u"alice", u"x", true);
	for (const std::u16string& old : aliceIds)
		EXPECT_EQ(mgr.AcquireSession(old, u"x", false), nullptr);
	std::vector<std::string> gone = Released();
	std::sort(gone.begin(), gone.end());
	EXPECT_EQ(gone, (std::vector<std::string>{"alice0", "alice1", "alice2"}));
	EXPECT_EQ(mgr.SessionCount(), 2u);
	SessionRecord* bob = mgr.AcquireSession(bobId, u"x", false);
	EXPECT_NE(bob, nullptr);
	mgr.ReleaseSession(bob);
	SessionRecord* fresh = mgr.AcquireSession(newId, u"x", false);
	EXPECT_NE(fresh, nullptr);
	mgr.ReleaseSession(fresh);
}

TEST_F(SessionMgrTest, RemoveReleasesAttachedObjectsInKeyOrder)
{
	const std::u16string id = mgr.CreateSession(u"carol", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", false);
	for (const char* name : {"c", "a", "b"})
		Attach(record, name);
	mgr.ReleaseSession(record);
	EXPECT_TRUE(mgr.RemoveSession(id));
	EXPECT_EQ(Released(), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_FALSE(mgr.RemoveSession(id));
	EXPECT_EQ(mgr.AcquireSession(id, u"x", false), nullptr);
}

TEST_F(SessionMgrTest, HeldSessionIsRemovedOnlyAfterItsRelease)
{
	const std::u16string id = mgr.CreateSession(u"dave", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", false);
	Attach(record, "held");
	std::atomic<bool> removed{false};
	std::thread remover([&] { removed = mgr.RemoveSession(id); });
	EXPECT_TRUE(SomeoneWaitsFor(record));
	EXPECT_FALSE(removed);
	EXPECT_TRUE(Released().empty());
	record->intValue = 7;  // still ours to use
	mgr.ReleaseSession(record);
	remover.join();
	EXPECT_TRUE(removed);
	EXPECT_EQ(Released(), std::vector<std::string>{"held"});
}

// A thread that holds a session calls the manager while another thread waits
// for that session: the waiter must not block the manager.
TEST_F(SessionMgrTest, HolderCanUseTheManagerWhileAnotherThreadWaitsForItsSession)
{
	const std::u16string id = mgr.CreateSession(u"erin", u"x", false);
	const std::u16string other = mgr.CreateSession(u"frank", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", true);
	std::atomic<bool> waiterDone{false};
	std::thread waiter([&] {
		SessionRecord* mine = mgr.AcquireSession(id, u"x", true);
		EXPECT_EQ(mine, record);
		mgr.ReleaseSession(mine);
		waiterDone = true;
	});
	ASSERT_TRUE(SomeoneWaitsFor(record));
	auto managerCalls = std::async(std::launch::async, [&] {
		const std::u16string made = mgr.CreateSession(u"gina", u"x", true);
		SessionRecord* second = mgr.AcquireSession(other, u"x", true);
		mgr.ReleaseSession(second);
		const bool removedOther = mgr.RemoveSession(made);
		return second != nullptr && removedOther;
	});
	// The holder itself also gets through: it is this thread.
	const std::u16string mine = mgr.CreateSession(u"hugo", u"x", false);
	EXPECT_TRUE(mgr.RemoveSession(mine));
	ASSERT_EQ(managerCalls.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
	EXPECT_TRUE(managerCalls.get());
	EXPECT_FALSE(waiterDone);
	mgr.ReleaseSession(record);
	waiter.join();
	EXPECT_TRUE(waiterDone);
}

TEST_F(SessionMgrTest, RemovingOwnHeldSessionDefersItsDestructionToTheRelease)
{
	const std::u16string id = mgr.CreateSession(u"ivan", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", false);
	Attach(record, "mine");
	EXPECT_TRUE(mgr.RemoveSession(id));  // does not wait for the caller's own hold
	EXPECT_EQ(mgr.AcquireSession(id, u"x", false), nullptr);
	EXPECT_TRUE(Released().empty());
	record->values[u"k"] = u"v";  // the record stays valid until released
	mgr.ReleaseSession(record);
	EXPECT_EQ(Released(), std::vector<std::string>{"mine"});
}

TEST_F(SessionMgrTest, WaitersForARemovedSessionGetNull)
{
	const std::u16string id = mgr.CreateSession(u"judy", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", false);
	auto waiter = std::async(std::launch::async, [&] { return mgr.AcquireSession(id, u"x", false); });
	EXPECT_TRUE(SomeoneWaitsFor(record));
	EXPECT_TRUE(mgr.RemoveSession(id));
	mgr.ReleaseSession(record);
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_EQ(waiter.get(), nullptr);
}

TEST_F(SessionMgrTest, RecordKeepsOneHoldPerThread)
{
	const std::u16string id = mgr.CreateSession(u"kim", u"x", false);
	SessionRecord* first = mgr.AcquireSession(id, u"x", false);
	SessionRecord* again = mgr.AcquireSession(id, u"x", false);
	EXPECT_EQ(first, again);
	mgr.ReleaseSession(first);  // one release frees it
	EXPECT_TRUE(OtherThreadAcquires(id, u"x"));
}

TEST_F(SessionMgrTest, LockSessionTakesAReleasedSessionAgain)
{
	const std::u16string id = mgr.CreateSession(u"lena", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", false);
	mgr.ReleaseSession(record);
	mgr.LockSession(record);
	EXPECT_NE(record->sessionLock, nullptr);
	std::future<bool> other = AcquireOnAnotherThread(id, u"x");
	EXPECT_TRUE(SomeoneWaitsFor(record));
	mgr.ReleaseSession(record);
	EXPECT_TRUE(other.get());  // the waiter got it after the release
	EXPECT_TRUE(OtherThreadAcquires(id, u"x"));
}

TEST_F(SessionMgrTest, ThreadsRacingAcquireRemoveCreate)
{
	const int rounds = 10000;
	std::mutex idsLock;
	std::vector<std::u16string> ids;  // guarded by idsLock
	auto latest = [&] {
		std::lock_guard<std::mutex> guard(idsLock);
		return ids.empty() ? std::u16string() : ids[ids.size() / 2];
	};
	auto publish = [&](const std::u16string& id) {
		std::lock_guard<std::mutex> guard(idsLock);
		ids.push_back(id);
		if (ids.size() > 8)
			ids.erase(ids.begin());
	};
	auto racer = [&](int seed) {
		for (int i = 0; i < rounds; ++i)
		{
			switch ((i + seed) % 4)
			{
			case 0:
				publish(mgr.CreateSession(u"racer", u"x", (i % 8) == 0));
				break;
			case 1:
			case 2:
				if (SessionRecord* record = mgr.AcquireSession(latest(), u"x", true))
				{
					record->intValue = i;
					record->values[u"round"] = u"x";
					mgr.ReleaseSession(record);
				}
				break;
			default:
				mgr.RemoveSession(latest());
				break;
			}
		}
	};
	auto first = std::async(std::launch::async, racer, 0);
	auto second = std::async(std::launch::async, racer, 1);
	ASSERT_EQ(first.wait_for(std::chrono::seconds(50)), std::future_status::ready) << "deadlock";
	ASSERT_EQ(second.wait_for(std::chrono::seconds(50)), std::future_status::ready) << "deadlock";
}

TEST_F(SessionMgrTest, SweepRemovesSessionsIdleForMoreThanHalfAnHour)
{
	EXPECT_EQ(mgr.ExpireOldSessions(), 1801000);  // no session
	const std::u16string old = mgr.CreateSession(u"mia", u"x", false);
	clock.Advance(1000000);
	const std::u16string touched = mgr.CreateSession(u"nick", u"x", false);
	EXPECT_EQ(mgr.ExpireOldSessions(), 801000);  // a second after old could expire

	clock.Advance(600000);
	// An acquire without touch does not extend the life; a touching one does.
	mgr.ReleaseSession(mgr.AcquireSession(old, u"x", false));
	mgr.ReleaseSession(mgr.AcquireSession(touched, u"x", true));
	clock.Advance(199999);  // old idle 1799999 ms, the last one not too many
	EXPECT_EQ(mgr.ExpireOldSessions(), 1001);
	clock.Advance(1);
	EXPECT_EQ(mgr.ExpireOldSessions(), 1000);  // 1800000 ms idle is not more than 1800000
	EXPECT_EQ(mgr.SessionCount(), 2u);
	clock.Advance(1);
	// old goes; the next scan is due when touched could expire.
	EXPECT_EQ(mgr.ExpireOldSessions(), 1801000 - 200001);
	EXPECT_EQ(nettest::CountLog("Session timeout: Session " + WideToUtf8(old), LL_INFO), 1);
	EXPECT_EQ(mgr.AcquireSession(old, u"x", false), nullptr);
	EXPECT_EQ(mgr.SessionCount(), 1u);
	EXPECT_EQ(mgr.ExpireOldSessions(), 1801000 - 200001);
	EXPECT_GE(nettest::CountLog("Looking for old Sessions... 2 sessions", LL_INFO), 4);
	EXPECT_GE(nettest::CountLog("Looking for old Sessions... 1 sessions", LL_INFO), 1);
}

TEST_F(SessionMgrTest, SweepThreadRemovesEveryExpiredSessionInOneScanAndWaitsOnItsClock)
{
	const std::u16string a = mgr.CreateSession(u"ola", u"a", false);
	const std::u16string b = mgr.CreateSession(u"pia", u"b", false);
	clock.Advance(1800001);
	const std::u16string fresh = mgr.CreateSession(u"quinn", u"q", false);
	test_support::LogCapture log(Server());
	mgr.SetSweepRunning(true);
	std::thread sweep([&] { mgr.Run(); });
	EXPECT_TRUE(nettest::WaitUntil([&] { return mgr.SessionCount() == 1; }, 60000));
	EXPECT_TRUE(nettest::WaitUntil([&] { return log.Lines().size() >= 3; }, 60000));
	// The one scan's lines and no other: the next is due when fresh could expire.
	std::vector<test_support::LogLine> expected = {
		{LL_INFO, "Looking for old Sessions... 3 sessions"},
		{LL_INFO, "Session timeout: Session " + WideToUtf8(std::min(a, b))},
		{LL_INFO, "Session timeout: Session " + WideToUtf8(std::max(a, b))},
	};
	EXPECT_EQ(LinesOf(log), expected);
	ASSERT_TRUE(nettest::WaitUntil([&] { return mgr.SweepIsWaiting(); }, 60000));
	clock.Advance(1801000);
	EXPECT_TRUE(nettest::WaitUntil([&] { return mgr.SessionCount() == 0; }, 60000));
	EXPECT_TRUE(nettest::WaitUntil([&] { return log.Lines().size() >= 5; }, 60000));
	expected.push_back({LL_INFO, "Looking for old Sessions... 1 sessions"});
	expected.push_back({LL_INFO, "Session timeout: Session " + WideToUtf8(fresh)});
	EXPECT_EQ(LinesOf(log), expected);
	mgr.SetSweepRunning(false);  // wakes it from its 1801000 ms wait
	sweep.join();
}

// 100,000 sessions expire together while another thread acquires its own
// session: the scan takes every one of them at once and holds the manager's
// lock only for the walk, so the acquire waits milliseconds (printed; the
// figure is in bench/README.md), not one scan per expired session.
TEST(SessionSweep, HundredThousandSessionsExpireInOneScanBesideAnAcquire)
{
	const int kSessions = 100000;
	Quenlix& server = test_support::NewServer();
	server.SetLogLevel(LL_ERROR);  // the ring keeps every line, the console shows none
	server.SetLogRingSize(kSessions + 100);
	test_support::TestClock clock;
	CSessionMgr mgr(server, clock);
	for (int i = 0; i < kSessions; ++i)
		mgr.CreateSession(u"user" + Utf8ToWide(std::to_string(i)), u"ident", false);
	clock.Advance(1800001);
	const std::u16string probeId = mgr.CreateSession(u"prober", u"ident", false);

	std::atomic<bool> sweeping{true};
	std::atomic<int> acquires{0};
	auto prober = std::async(std::launch::async, [&] {
		int64_t longestUs = 0;
		while (sweeping || acquires == 0)
		{
			const auto start = std::chrono::steady_clock::now();
			SessionRecord* record = mgr.AcquireSession(probeId, u"ident", true);
			longestUs = std::max<int64_t>(longestUs, std::chrono::duration_cast<std::chrono::microseconds>(
				std::chrono::steady_clock::now() - start).count());
			mgr.ReleaseSession(record);
			if (record != nullptr)
				++acquires;
			std::this_thread::sleep_for(std::chrono::microseconds(200));  // paced, as a client would be
		}
		return longestUs;
	});
	ASSERT_TRUE(nettest::WaitUntil([&] { return acquires > 0; }, 60000));
	const auto scanStart = std::chrono::steady_clock::now();
	const int64_t next = mgr.ExpireOldSessions();
	const auto scanMs = std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - scanStart).count();
	sweeping = false;
	ASSERT_EQ(prober.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "acquire hangs";
	const int64_t longestUs = prober.get();
	std::printf("sweep of %d expired sessions: %lld ms; %d acquires beside it, the longest %.3f ms\n", kSessions,
		static_cast<long long>(scanMs), acquires.load(), static_cast<double>(longestUs) / 1000.0);

	EXPECT_EQ(next, 1801000);  // the prober touches its session: idle 0
	EXPECT_EQ(mgr.SessionCount(), 1u);
	EXPECT_EQ(test_support::CountLoggedContaining(server, "Session timeout: Session ", LL_INFO), kSessions);
	EXPECT_EQ(test_support::CountLoggedContaining(server, "Looking for old Sessions...", LL_INFO), 1);
	EXPECT_EQ(test_support::CountLoggedExactly(server, "Looking for old Sessions... 100001 sessions", LL_INFO), 1);
	SessionRecord* kept = mgr.AcquireSession(probeId, u"ident", false);
	EXPECT_NE(kept, nullptr);
	mgr.ReleaseSession(kept);
}

TEST_F(SessionMgrTest, ReplaceAmongManySessionsTouchesOnlyThatUsersAndLeavesAcquiresAlone)
{
	const int kSessions = 100000;
	const int kReplaces = 1000;
	std::vector<std::u16string> ids;
	ids.reserve(kSessions);
	for (int i = 0; i < kSessions; ++i)
		ids.push_back(mgr.CreateSession(u"user" + Utf8ToWide(std::to_string(i)), u"ident", false));
	const std::u16string probeId = mgr.CreateSession(u"prober", u"ident", false);

	// Beside the replaces, another thread acquires and releases its own
	// session (under TSan, the two race on the manager's lock). How long its
	// acquires waited is printed, not asserted (figures in bench/README.md).
	std::atomic<bool> replacing{true};
	std::atomic<int> acquires{0};
	std::atomic<int64_t> longestUs{0};
	std::thread prober([&] {
		while (replacing)
		{
			const auto start = std::chrono::steady_clock::now();
			SessionRecord* record = mgr.AcquireSession(probeId, u"ident", true);
			const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
				std::chrono::steady_clock::now() - start).count();
			if (us > longestUs)
				longestUs = us;
			if (record != nullptr)
				++acquires;
			mgr.ReleaseSession(record);
			// Paced: a prober that took the lock back at once could keep the
			// replaces from it on a busy machine.
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	});
	ASSERT_TRUE(nettest::WaitUntil([&] { return acquires > 0; }, 60000));
	std::vector<std::u16string> replacements;
	for (int i = 0; i < kReplaces; ++i)
	{
		const int user = (i * 7919) % kSessions;
		replacements.push_back(mgr.CreateSession(u"user" + Utf8ToWide(std::to_string(user)), u"ident", true));
	}
	replacing = false;
	prober.join();
	std::printf("%d replaces among %d sessions: %d acquires beside them, the longest %.3f ms\n", kReplaces,
		kSessions, acquires.load(), static_cast<double>(longestUs.load()) / 1000.0);

	EXPECT_EQ(mgr.SessionCount(), static_cast<size_t>(kSessions + 1));
	for (int i = 0; i < kReplaces; ++i)
	{
		const int user = (i * 7919) % kSessions;
		ASSERT_EQ(mgr.AcquireSession(ids[user], u"ident", false), nullptr) << "user " << user;
		SessionRecord* record = mgr.AcquireSession(replacements[i], u"ident", false);
		ASSERT_NE(record, nullptr);
		EXPECT_EQ(record->user, u"user" + Utf8ToWide(std::to_string(user)));
		mgr.ReleaseSession(record);
	}
	// Unreplaced users keep theirs.
	SessionRecord* kept = mgr.AcquireSession(ids[1], u"ident", false);
	EXPECT_NE(kept, nullptr);
	mgr.ReleaseSession(kept);
}

TEST_F(SessionMgrTest, IdsOfAnotherLengthFindNothing)
{
	const std::u16string id = mgr.CreateSession(u"alice", u"x", false);
	for (const std::u16string& other : {id.substr(0, 29), id + u"0", std::u16string(), id.substr(1) + u"\xffff"})
	{
		EXPECT_EQ(mgr.AcquireSession(other, u"x", false), nullptr);
		EXPECT_FALSE(mgr.RemoveSession(other));
	}
	EXPECT_EQ(mgr.SessionCount(), 1u);
}
