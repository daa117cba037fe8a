// The session manager with real locks and threads; its sweep with a moved clock.
#include <atomic>
#include <chrono>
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
#include "platform/clock.h"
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
	SessionMgrTest() : mgr(Server()) {}
	~SessionMgrTest() override { platform::ResetClockForTesting(); }

	void Attach(SessionRecord* record, const std::string& name)
	{
		record->objects[Utf8ToWide(name)] = new Attached(released, releasedLock, name);
	}
	std::vector<std::string> Released()
	{
		std::lock_guard<std::mutex> guard(releasedLock);
		return released;
	}
	// True when another thread can acquire the session within the time (it then releases it).
	bool OtherThreadAcquires(const std::u16string& id, const std::u16string& ident, int timeout_ms)
	{
		auto result = std::async(std::launch::async, [this, id, ident] {
			SessionRecord* record = mgr.AcquireSession(id, ident, false);
			mgr.ReleaseSession(record);
			return record != nullptr;
		});
		if (result.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
		{
			pending_.push_back(std::move(result));  // joined by the fixture after the holder let go
			return false;
		}
		return result.get();
	}

	std::mutex releasedLock;
	std::vector<std::string> released;
	CSessionMgr mgr;
	std::vector<std::future<bool>> pending_;
};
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
	EXPECT_FALSE(OtherThreadAcquires(id, u"browser-1", 100));  // held by this thread
	mgr.ReleaseSession(record);
	EXPECT_TRUE(OtherThreadAcquires(id, u"browser-1", 2000));
	pending_.clear();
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
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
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
	std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the waiter is now blocked on the session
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
	ASSERT_EQ(managerCalls.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "deadlock";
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
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_TRUE(mgr.RemoveSession(id));
	mgr.ReleaseSession(record);
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(waiter.get(), nullptr);
}

TEST_F(SessionMgrTest, RecordKeepsOneHoldPerThread)
{
	const std::u16string id = mgr.CreateSession(u"kim", u"x", false);
	SessionRecord* first = mgr.AcquireSession(id, u"x", false);
	SessionRecord* again = mgr.AcquireSession(id, u"x", false);
	EXPECT_EQ(first, again);
	mgr.ReleaseSession(first);  // one release frees it
	EXPECT_TRUE(OtherThreadAcquires(id, u"x", 2000));
}

TEST_F(SessionMgrTest, LockSessionTakesAReleasedSessionAgain)
{
	const std::u16string id = mgr.CreateSession(u"lena", u"x", false);
	SessionRecord* record = mgr.AcquireSession(id, u"x", false);
	mgr.ReleaseSession(record);
	mgr.LockSession(record);
	EXPECT_NE(record->sessionLock, nullptr);
	EXPECT_FALSE(OtherThreadAcquires(id, u"x", 100));
	mgr.ReleaseSession(record);
	pending_.clear();  // the waiter got it after the release
	EXPECT_TRUE(OtherThreadAcquires(id, u"x", 2000));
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

// The real clock runs on beside the moved one, so waits are judged within a
// second and the boundary is approached from half a second each side.
TEST_F(SessionMgrTest, SweepRemovesSessionsIdleForMoreThanHalfAnHour)
{
	EXPECT_EQ(mgr.ExpireOldSessions(), 1801000);  // no session
	const std::u16string old = mgr.CreateSession(u"mia", u"x", false);
	platform::AdvanceClockForTesting(1000000);
	const std::u16string touched = mgr.CreateSession(u"nick", u"x", false);
	EXPECT_NEAR(mgr.ExpireOldSessions(), 801000, 1000);  // a second after old could expire

	platform::AdvanceClockForTesting(600000);
	// An acquire without touch does not extend the life; a touching one does.
	mgr.ReleaseSession(mgr.AcquireSession(old, u"x", false));
	mgr.ReleaseSession(mgr.AcquireSession(touched, u"x", true));
	platform::AdvanceClockForTesting(199500);  // old idle just under 1800000 ms
	EXPECT_NEAR(mgr.ExpireOldSessions(), 1500, 500);
	EXPECT_EQ(mgr.SessionCount(), 2u);
	platform::AdvanceClockForTesting(1000);
	EXPECT_EQ(mgr.ExpireOldSessions(), 0);
	EXPECT_EQ(nettest::CountLog("Session timeout: Session " + WideToUtf8(old), LL_INFO), 1);
	EXPECT_EQ(mgr.AcquireSession(old, u"x", false), nullptr);
	EXPECT_EQ(mgr.SessionCount(), 1u);
	EXPECT_NEAR(mgr.ExpireOldSessions(), 1801000 - 200500, 1000);
	EXPECT_GE(nettest::CountLog("Looking for old Sessions... 2 sessions", LL_INFO), 3);
	EXPECT_GE(nettest::CountLog("Looking for old Sessions... 1 sessions", LL_INFO), 1);
}

TEST_F(SessionMgrTest, SweepThreadRemovesOneExpiredSessionPerScan)
{
	const std::u16string a = mgr.CreateSession(u"ola", u"a", false);
	const std::u16string b = mgr.CreateSession(u"pia", u"b", false);
	platform::AdvanceClockForTesting(1800001);
	mgr.SetSweepRunning(true);
	std::thread sweep([&] { mgr.Run(); });
	EXPECT_TRUE(nettest::WaitUntil([&] { return mgr.SessionCount() == 0; }));
	EXPECT_TRUE(nettest::WaitUntil([&] {
		return nettest::CountLog("Looking for old Sessions... 0 sessions", LL_INFO) >= 1; }));
	mgr.SetSweepRunning(false);  // wakes it from its 1801000 ms wait
	sweep.join();
	EXPECT_EQ(nettest::CountLog("Session timeout: Session " + WideToUtf8(a), LL_INFO), 1);
	EXPECT_EQ(nettest::CountLog("Session timeout: Session " + WideToUtf8(b), LL_INFO), 1);
	EXPECT_GE(nettest::CountLog("Looking for old Sessions... 2 sessions", LL_INFO), 1);
	EXPECT_GE(nettest::CountLog("Looking for old Sessions... 1 sessions", LL_INFO), 1);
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

	// Beside the replaces, another thread acquires and releases its own session
	// and times how long its acquires took.
	std::atomic<bool> replacing{true};
	std::atomic<int64_t> acquireMicros{0};
	std::atomic<int> acquires{0};
	std::thread prober([&] {
		while (replacing)
		{
			const auto start = std::chrono::steady_clock::now();
			SessionRecord* record = mgr.AcquireSession(probeId, u"ident", true);
			acquireMicros += std::chrono::duration_cast<std::chrono::microseconds>(
				std::chrono::steady_clock::now() - start).count();
			++acquires;
			mgr.ReleaseSession(record);
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	});
	std::vector<std::u16string> replacements;
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < kReplaces; ++i)
	{
		const int user = (i * 7919) % kSessions;
		replacements.push_back(mgr.CreateSession(u"user" + Utf8ToWide(std::to_string(user)), u"ident", true));
	}
	const int64_t replaceMicros = std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now() - start).count();
	replacing = false;
	prober.join();

	// A replace that walked every session under the manager's lock kept the
	// prober waiting nearly all the time the replaces ran.
	EXPECT_TRUE(acquireMicros < replaceMicros / 2 || acquireMicros < 200000)
		<< acquires << " acquires waited " << acquireMicros << " us in " << replaceMicros << " us of replaces";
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
