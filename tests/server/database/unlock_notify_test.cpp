// Locked answers and unlock notification between connections of one shared
// cache (enabled for this whole binary), where SQLite locks tables.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "db_test_util.h"
#include "tests/support/open_database.h"
#include "tests/support/wait_until.h"
#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/interface/IQuery.h"

using dbtest::LogCapture;
using dbtest::Server;
using Clock = std::chrono::steady_clock;
using test_support::WaitUntil;

namespace
{
CDatabase* Open(const std::string& file)
{
	return test_support::OpenNeededDatabase(Server(), dbtest::Retry(), file);
}

// The other connection is blocked in its wait for an unlock notice.
bool WaitForUnlockWaiter()
{
	return WaitUntil([] { return dbtest::Retry().UnlockWaiters() == 1; });
}

// The other connection met a locked answer and is blocked taking the retry
// lock, which the test thread holds.
bool WaitForLockWaiter()
{
	return WaitUntil([] { return dbtest::Retry().LockWaiters() == 1; });
}

class UnlockNotifyTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Server();
		sqlite3_enable_shared_cache(1);
		file = dir.File("shared.db");
		a = Open(file);
		ASSERT_TRUE(a->Write("CREATE TABLE t1(v)"));
		ASSERT_TRUE(a->Write("CREATE TABLE t2(v)"));
		ASSERT_TRUE(a->Write("CREATE TABLE t3(v)"));
		ASSERT_TRUE(a->Write("INSERT INTO t2 VALUES(1)"));
	}
	void TearDown() override
	{
		a->Release();
		sqlite3_enable_shared_cache(0);
		EXPECT_EQ(dbtest::Retry().WaitingCount(), 0);
	}

	TempFolder dir;
	std::string file;
	CDatabase* a = nullptr;
};

TEST_F(UnlockNotifyTest, ALockedWriteWaitsForTheBlockingTransactionToEnd)
{
	ASSERT_TRUE(a->BeginTransaction());
	ASSERT_TRUE(a->Write("INSERT INTO t1 VALUES(1)"));
	std::atomic<bool> written{false};
	LogCapture log;
	std::thread other([&] {
		CDatabase* b = Open(file);
		EXPECT_TRUE(b->Write("INSERT INTO t3 VALUES(3)"));
		written.store(true);
		b->Release();
	});
	EXPECT_TRUE(WaitForUnlockWaiter());
	EXPECT_FALSE(written.load());
	EXPECT_TRUE(a->EndTransaction());
	other.join();
	EXPECT_TRUE(written.load());
	EXPECT_EQ(log.Count("Error"), 0);
	EXPECT_EQ(log.Count("DEADLOCK"), 0);
	EXPECT_EQ(a->ReadN("SELECT count(*) AS n FROM t3").at(0).at("n"), "1");
}

// The blocker may end while the locked write still waits for the retry lock;
// the notice then comes within the registration and the write goes on.
TEST_F(UnlockNotifyTest, ALockedWriteWhoseBlockerEndsBeforeItRegistersStillCompletes)
{
	ASSERT_TRUE(a->BeginTransaction());
	ASSERT_TRUE(a->Write("INSERT INTO t1 VALUES(1)"));
	bool held = false;
	dbtest::Retry().Take(&held);  // the locked write below waits here for the retry lock
	std::atomic<bool> written{false};
	LogCapture log;
	std::thread other([&] {
		CDatabase* b = Open(file);
		EXPECT_TRUE(b->Write("INSERT INTO t3 VALUES(3)"));
		written.store(true);
		b->Release();
	});
	EXPECT_TRUE(WaitForLockWaiter());
	EXPECT_FALSE(written.load());
	EXPECT_TRUE(a->EndTransaction());
	dbtest::Retry().Release(&held);
	other.join();
	EXPECT_TRUE(written.load());
	EXPECT_EQ(log.Count("Error"), 0);
	EXPECT_EQ(a->ReadN("SELECT count(*) AS n FROM t3").at(0).at("n"), "1");
}

TEST_F(UnlockNotifyTest, PreparingWhileAnotherConnectionChangesTheSchemaWaitsForIt)
{
	ASSERT_TRUE(a->BeginTransaction());
	ASSERT_TRUE(a->Write("CREATE TABLE t4(v)"));  // the schema is locked until a ends
	std::atomic<bool> prepared{false};
	LogCapture log;
	std::thread other([&] {
		CDatabase* b = Open(file);
		IQuery* q = b->Prepare("SELECT v FROM t2", false);
		EXPECT_NE(q, nullptr);
		prepared.store(true);
		b->ReleaseQuery(q);
		b->Release();
	});
	EXPECT_TRUE(WaitForUnlockWaiter());
	EXPECT_FALSE(prepared.load());
	EXPECT_TRUE(a->EndTransaction());
	other.join();
	EXPECT_TRUE(prepared.load());
	EXPECT_EQ(log.Count("Error"), 0);
	EXPECT_EQ(log.Count("DATABASE"), 0);
}

TEST_F(UnlockNotifyTest, ALockedPrepareWhoseBlockerEndsBeforeItRegistersStillPrepares)
{
	ASSERT_TRUE(a->BeginTransaction());
	ASSERT_TRUE(a->Write("CREATE TABLE t4(v)"));
	bool held = false;
	dbtest::Retry().Take(&held);
	std::atomic<bool> prepared{false};
	LogCapture log;
	std::thread other([&] {
		CDatabase* b = Open(file);
		IQuery* q = b->Prepare("SELECT v FROM t2", false);
		EXPECT_NE(q, nullptr);
		prepared.store(true);
		b->ReleaseQuery(q);
		b->Release();
	});
	EXPECT_TRUE(WaitForLockWaiter());
	EXPECT_FALSE(prepared.load());
	EXPECT_TRUE(a->EndTransaction());
	dbtest::Retry().Release(&held);
	other.join();
	EXPECT_TRUE(prepared.load());
	EXPECT_EQ(log.Count("Error"), 0);
}

TEST_F(UnlockNotifyTest, ADeadlockedWriteWithATimeOutGivesUpAfterThreeSleeps)
{
	ASSERT_TRUE(a->BeginTransaction());
	ASSERT_TRUE(a->Write("INSERT INTO t1 VALUES(1)"));  // a: the write transaction
	std::atomic<bool> bReading{false};
	std::atomic<bool> bWritten{false};
	std::thread other([&] {
		CDatabase* b = Open(file);
		EXPECT_TRUE(b->BeginTransaction());
		EXPECT_EQ(b->ReadN("SELECT v FROM t2").size(), 1u);  // b: a read lock on t2
		bReading.store(true);
		EXPECT_TRUE(b->Write("INSERT INTO t3 VALUES(3)"));  // waits for a
		bWritten.store(true);
		b->EndTransaction();
		b->Release();
	});
	EXPECT_TRUE(WaitForUnlockWaiter());  // b now waits for a
	EXPECT_TRUE(bReading.load());

	const std::string sql = "UPDATE t2 SET v = 2";
	IQuery* q = a->Prepare(sql, false);
	ASSERT_NE(q, nullptr);
	LogCapture log;
	const size_t pausesBefore = dbtest::RetryClock().Waits().size();
	EXPECT_FALSE(q->Write(2500));  // a waits for b: refused as a deadlock
	// Three pauses of 1000 ms on the policy's clock, which take no real time.
	const std::vector<int64_t> pauses = dbtest::RetryClock().Waits();
	EXPECT_EQ(std::vector<int64_t>(pauses.begin() + static_cast<std::ptrdiff_t>(pausesBefore), pauses.end()),
		(std::vector<int64_t>{1000, 1000, 1000}));
	EXPECT_EQ(log.Count("DEADLOCK in CQuery::Execute  Stmt: [" + sql + "]", LL_ERROR), 3);
	EXPECT_EQ(log.Count("Error in CQuery::Execute"), 0);
	EXPECT_FALSE(bWritten.load());
	a->ReleaseQuery(q);
	EXPECT_TRUE(a->EndTransaction());
	other.join();
	EXPECT_TRUE(bWritten.load());
}
}  // namespace
