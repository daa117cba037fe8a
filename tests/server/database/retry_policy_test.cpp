// The busy and lock retry policy under real lock conflicts: connections of
// this process against each other and against a raw connection that holds a
// lock from outside. Also run under the thread sanitizer.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "db_test_util.h"
#include "tests/support/open_database.h"
#include "tests/support/wait_until.h"
#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/interface/IDatabaseCursor.h"
#include "server/interface/IQuery.h"

using dbtest::LogCapture;
using dbtest::RawConnection;
using dbtest::Server;
using Clock = std::chrono::steady_clock;

namespace
{
CDatabase* Open(const std::string& file)
{
	return test_support::OpenNeededDatabase(Server(), dbtest::Retry(), file);
}

long long MsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs fn on another thread after ms milliseconds.
std::thread After(int ms, std::function<void()> fn)
{
	return std::thread([ms, fn] {
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
		fn();
	});
}

// Polls until another thread is blocked taking the retry lock that this
// thread holds; false only after a minute, which only a hang reaches.
bool WaitForLockWaiter()
{
	const Clock::time_point start = Clock::now();
	while (dbtest::Retry().LockWaiters() != 1)
	{
		if (MsSince(start) > 60000)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

class RetryPolicyTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Server();
		file = dir.File("shared.db");
		db = Open(file);
		ASSERT_TRUE(db->Write("CREATE TABLE t(v INTEGER)"));
		ASSERT_TRUE(db->Write("INSERT INTO t VALUES(1),(2),(3)"));
	}
	void TearDown() override
	{
		db->Release();
		EXPECT_EQ(dbtest::Retry().WaitingCount(), 0);
	}

	TempFolder dir;
	std::string file;
	CDatabase* db = nullptr;
};

TEST_F(RetryPolicyTest, ABusyWriteOutsideATransactionRetriesUnderTheLockOnce)
{
	RawConnection raw(file);
	ASSERT_EQ(raw.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
	sqlite3_busy_timeout(db->Handle(), 20);
	const std::string sql = "INSERT INTO t VALUES(4)";
	LogCapture log;
	std::thread release = After(200, [&raw] { raw.Exec("COMMIT"); });
	EXPECT_TRUE(db->Write(sql));
	release.join();
	EXPECT_EQ(log.Count("LockForTransaction in CQuery::Execute Stmt: [" + sql + "]", LL_DEBUG), 1);
	EXPECT_GE(log.Count("SQLITE_BUSY in CQuery::Execute  Stmt: [" + sql + "]", LL_INFO), 1);
	EXPECT_GE(log.Count("Active query(0): " + sql, LL_INFO), 1);
	EXPECT_EQ(log.Count("Error in CQuery::Execute"), 0);
	EXPECT_EQ(dbtest::Retry().WaitingCount(), 0);
}

TEST_F(RetryPolicyTest, AWriteWithTimeOutZeroFailsAtOnceWithoutAnErrorLine)
{
	RawConnection raw(file);
	ASSERT_EQ(raw.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
	IQuery* q = db->Prepare("INSERT INTO t VALUES(5)", true);
	LogCapture log;
	const Clock::time_point start = Clock::now();
	EXPECT_FALSE(q->Write(0));
	// However slow the machine, only a wait for the busy time-out takes this long.
	EXPECT_LT(MsSince(start), 10000) << "waited for the busy time-out";
	EXPECT_TRUE(log.Lines().empty());

	// The 10-second busy time-out is back: a read now waits in SQLite for the
	// lock instead of coming back busy.
	IQuery* read = db->Prepare("SELECT v FROM t", true);
	std::thread release = After(300, [&raw] { raw.Exec("COMMIT"); });
	EXPECT_EQ(read->ReadN(nullptr).size(), 3u);
	release.join();
	EXPECT_EQ(log.Count("LockForTransaction"), 0);
}

TEST_F(RetryPolicyTest, AReadWithATimeOutEndsAtTheBusyAnswerWithTheIntSetToOne)
{
	RawConnection raw(file);
	ASSERT_EQ(raw.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
	IQuery* q = db->Prepare("SELECT v FROM t", true);
	int timeout = 50;
	EXPECT_TRUE(q->ReadN(&timeout).empty());
	EXPECT_EQ(timeout, 1);
	timeout = 0;
	q->Reset();
	EXPECT_TRUE(q->Read(&timeout).empty());
	EXPECT_EQ(timeout, 1);
	raw.Exec("COMMIT");
	q->Reset();
	timeout = 0;
	EXPECT_EQ(q->Read(&timeout).size(), 3u);
	EXPECT_EQ(timeout, 0);
}

TEST_F(RetryPolicyTest, ABusyWriteInATransactionLogsSixtyBusyLinesThenOneLongRunningLine)
{
	RawConnection raw(file);
	sqlite3_stmt* reading = nullptr;
	ASSERT_EQ(sqlite3_prepare_v2(raw.Handle(), "SELECT v FROM t", -1, &reading, nullptr), SQLITE_OK);
	ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);  // holds a shared lock

	ASSERT_TRUE(db->BeginImmediateTransaction());
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(6)"));
	sqlite3_busy_timeout(db->Handle(), 1);
	LogCapture log;
	std::atomic<bool> done{false};
	std::thread release([&] {
		// Let the commit retry past 61 busy answers, and for a stretch after
		// that in which no more lines may come, then give way.
		test_support::WaitUntil([&] { return done.load() || log.Count("SQLITE: Long running query") > 0; });
		if (!done.load())
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
		sqlite3_finalize(reading);
	});
	EXPECT_TRUE(db->EndTransaction());
	done.store(true);
	release.join();
	EXPECT_EQ(log.Count("SQLITE_BUSY in CQuery::Execute  Stmt: [END;]", LL_INFO), 60);
	EXPECT_EQ(log.Count("SQLITE: Long running query  Stmt: [END;]", LL_ERROR), 1);
	EXPECT_GE(log.Count("Active query(0): END;", LL_ERROR), 1);
	EXPECT_EQ(log.Count("LockForTransaction"), 0);  // never inside a transaction
	EXPECT_EQ(db->ReadN("SELECT count(*) AS n FROM t").at(0).at("n"), "4");
}

// A cursor that took the retry lock; the test thread owns it.
struct LockingCursor
{
	IQuery* query = nullptr;
	IDatabaseCursor* cursor = nullptr;
};

LockingCursor OpenLockingCursor(CDatabase* db, RawConnection& raw)
{
	LockingCursor c;
	EXPECT_EQ(raw.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
	sqlite3_busy_timeout(db->Handle(), 20);
	c.query = db->Prepare("SELECT v FROM t ORDER BY v", false);
	c.cursor = c.query->OpenCursor();
	LogCapture log;
	std::thread release = After(150, [&raw] { raw.Exec("COMMIT"); });
	WStrMap row;
	int rows = 0;
	while (c.cursor->Next(row))
		++rows;
	release.join();
	EXPECT_EQ(rows, 3);
	EXPECT_FALSE(c.cursor->HasError());
	EXPECT_EQ(log.Count("LockForTransaction in CQuery::Read Stmt: [SELECT v FROM t ORDER BY v]", LL_DEBUG), 1);
	EXPECT_GE(log.Count("SQLITE_BUSY in CQuery::Read  Stmt: [", LL_INFO), 1);
	return c;
}

TEST_F(RetryPolicyTest, ACursorInLockRetryModeHoldsOffAnotherThreadsEndTransaction)
{
	RawConnection raw(file);
	LockingCursor c = OpenLockingCursor(db, raw);
	EXPECT_EQ(dbtest::Retry().WaitingCount(), 1);

	std::atomic<bool> ended{false};
	std::thread other([&] {
		CDatabase* mine = Open(file);
		EXPECT_TRUE(mine->BeginImmediateTransaction());
		EXPECT_TRUE(mine->Write("INSERT INTO t VALUES(10)"));
		EXPECT_TRUE(mine->EndTransaction());
		ended.store(true);
		mine->Release();
	});
	EXPECT_TRUE(WaitForLockWaiter());
	EXPECT_FALSE(ended.load());
	db->ReleaseQuery(c.query);
	other.join();
	EXPECT_TRUE(ended.load());
	EXPECT_EQ(db->ReadN("SELECT count(*) AS n FROM t").at(0).at("n"), "4");
}

TEST_F(RetryPolicyTest, ASecondTakeByTheSameThreadIsReleasedByItsOwnRelease)
{
	RawConnection raw(file);
	LockingCursor c = OpenLockingCursor(db, raw);

	// Another statement of this thread enters lock-retry mode while the cursor
	// holds the lock: it must neither block nor release the cursor's take.
	ASSERT_EQ(raw.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
	LogCapture log;
	std::thread release = After(100, [&raw] { raw.Exec("COMMIT"); });
	EXPECT_TRUE(db->Write("INSERT INTO t VALUES(11)"));
	release.join();
	EXPECT_EQ(log.Count("LockForTransaction in CQuery::Execute Stmt: [INSERT INTO t VALUES(11)]", LL_DEBUG), 1);
	EXPECT_EQ(dbtest::Retry().WaitingCount(), 1);

	// Still held for the cursor: another thread waits.
	std::future<void> other = std::async(std::launch::async, [this] {
		CDatabase* mine = Open(file);
		mine->EndTransaction();
		mine->Release();
	});
	EXPECT_TRUE(WaitForLockWaiter());
	EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
	db->ReleaseQuery(c.query);
	EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_EQ(dbtest::Retry().WaitingCount(), 0);
}

// Several threads, each with its own connection to one file, writing in and
// out of transactions and reading with cursors at once.
class ContentionTest : public ::testing::TestWithParam<int>
{
};

TEST_P(ContentionTest, EveryWriteLandsOnceAndNoThreadDeadlocks)
{
	Server();
	TempFolder dir;
	const std::string file = dir.File("contended.db");
	{
		CDatabase* setup = Open(file);
		ASSERT_TRUE(setup->Write("CREATE TABLE w(thread INTEGER, seq INTEGER, v INTEGER, UNIQUE(thread, seq))"));
		setup->Release();
	}
	const int threads = GetParam();
	const int rounds = 24;
	LogCapture log;
	std::atomic<int> failedWrites{0};
	std::atomic<long long> expectedSum{0};
	std::atomic<int> expectedCount{0};
	std::atomic<int> cursorErrors{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
	{
		workers.emplace_back([&, t] {
			CDatabase* db = Open(file);
			// Short busy waits inside SQLite, so that busy answers come back
			// to the retry policy instead of being waited out.
			sqlite3_busy_timeout(db->Handle(), 2);
			IQuery* insert = db->Prepare("INSERT INTO w(thread, seq, v) VALUES(?, ?, ?)", true);
			int seq = 0;
			auto write = [&] {
				++seq;
				const int v = t * 1000 + seq;
				insert->Reset();
				insert->Bind(t);
				insert->Bind(seq);
				insert->Bind(v);
				if (insert->Write())
				{
					expectedSum += v;
					++expectedCount;
				}
				else
				{
					++failedWrites;
				}
			};
			for (int r = 0; r < rounds; ++r)
			{
				switch ((r + t) % 3)
				{
				case 0:
					if (!db->BeginImmediateTransaction())
						++failedWrites;
					write();
					write();
					write();
					db->EndTransaction();
					break;
				case 1:
					write();
					break;
				default:
				{
					IQuery* read = db->Prepare("SELECT v FROM w ORDER BY v LIMIT 20", false);
					WStrMap row;
					IDatabaseCursor* cursor = read->OpenCursor();
					while (cursor->Next(row))
					{
					}
					if (cursor->HasError())
						++cursorErrors;
					db->ReleaseQuery(read);
					break;
				}
				}
			}
			db->Release();
		});
	}
	for (std::thread& w : workers)
		w.join();

	EXPECT_EQ(failedWrites.load(), 0);
	EXPECT_EQ(cursorErrors.load(), 0);
	CDatabase* check = Open(file);
	StrMap totals = check->ReadN("SELECT count(*) AS n, sum(v) AS s FROM w").at(0);
	check->Release();
	EXPECT_EQ(totals.at("n"), std::to_string(expectedCount.load()));
	EXPECT_EQ(totals.at("s"), std::to_string(expectedSum.load()));
	EXPECT_EQ(dbtest::Retry().WaitingCount(), 0);

	int lockLines = 0;
	for (const LogRingEntry& e : log.Lines())
	{
		if (e.message.rfind("LockForTransaction in CQuery::", 0) == 0)
		{
			++lockLines;
			EXPECT_EQ(e.level, LL_DEBUG) << e.message;
		}
		else if (e.message.rfind("SQLITE_BUSY in CQuery::", 0) == 0 || e.message.rfind("Active query(", 0) == 0)
		{
			EXPECT_TRUE(e.level == LL_INFO || e.level == LL_ERROR) << e.message;
		}
		else if (e.message.rfind("SQLITE: Long run", 0) == 0)
		{
			EXPECT_EQ(e.level, LL_ERROR) << e.message;
		}
		else
		{
			ADD_FAILURE() << "unexpected line: " << e.message;
		}
	}
	EXPECT_GT(lockLines, 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ContentionTest, ::testing::Values(2, 8),
	[](const ::testing::TestParamInfo<int>& param) { return std::to_string(param.param) + "_threads"; });
}  // namespace
