// The server's database registry and the database settings reader, through
// the server object's slots.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/string_util.h"
#include "db_test_util.h"
#include "tests/support/open_database.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/interface/IActionHandler.h"
#include "server/interface/IDatabaseCursor.h"
#include "server/interface/IQuery.h"
#include "server/interface/ISettingsReader.h"
#include "server/interface/IThread.h"
#include "server/logging/logger.h"
#include "server/threads/thread_pool.h"
#include "platform/clock.h"
#include "tests/support/wait_until.h"

using dbtest::LogCapture;

namespace
{
Quenlix& Server()
{
	static Quenlix& server = [] () -> Quenlix& {
		Quenlix& s = dbtest::Server();
		s.RegisterDatabaseEngine("sqlite", new SQLiteFactory(s, dbtest::Retry()));
		return s;
	}();
	return server;
}

// Ids are never released by the registry, so every test takes fresh ones.
DATABASE_ID NextId()
{
	static std::atomic<int> next{1000};
	return ++next;
}

using test_support::PreparedStatements;

class RegistryTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Server();
		id = NextId();
		ASSERT_TRUE(Server().OpenDatabase(dir.File("main.db"), id, "sqlite"));
		tid = Server().GetThreadID();
	}
	void TearDown() override { Server().CloseThreadDatabases(tid); }

	// Runs work as a pool task, or as the action name in the group "dbtest";
	// gives the name the host's log lines give that work.
	template <typename Work>
	static std::string RunWork(Work& work, bool inPool, CThreadPool& pool, const std::u16string& name)
	{
		if (inPool)
		{
			const POOL_TICKET ticket = pool.Submit(&work);
			EXPECT_TRUE(pool.WaitForTicket(ticket, -1));
			return "Thread pool task " + std::to_string(ticket);
		}
		Server().RegisterAction(&work);
		WStrMap get, post;
		StrMap params;
		Server().ExecuteToString(name, u"dbtest", get, post, params);
		Server().UnregisterAction(&work);
		return "Action [" + WideToUtf8(name) + "]";
	}

	TempFolder dir;
	DATABASE_ID id = 0;
	THREAD_ID tid = 0;
};

TEST_F(RegistryTest, OneConnectionPerThreadAndDatabase)
{
	IDatabase* db = Server().GetDatabase(tid, id);
	ASSERT_NE(db, nullptr);
	EXPECT_EQ(Server().GetDatabase(tid, id), db);
	EXPECT_EQ(db->EngineName(), "sqlite");

	IDatabase* other = nullptr;
	std::thread([&] {
		const THREAD_ID mine = Server().GetThreadID();
		other = Server().GetDatabase(mine, id);
		// Kept for that thread until it is closed.
		EXPECT_EQ(Server().GetDatabase(mine, id), other);
		Server().CloseThreadDatabases(mine);
	}).join();
	EXPECT_NE(other, nullptr);
	EXPECT_NE(other, db);
}

TEST_F(RegistryTest, ClosingTheThreadsDatabasesGivesANewConnectionNextTime)
{
	IDatabase* db = Server().GetDatabase(tid, id);
	ASSERT_TRUE(db->Write("CREATE TEMP TABLE marker(x)"));
	Server().CloseThreadDatabases(tid);
	IDatabase* again = Server().GetDatabase(tid, id);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->ReadN("SELECT count(*) AS n FROM temp.sqlite_master WHERE name='marker'").at(0).at("n"), "0");
}

TEST_F(RegistryTest, CloseAllDatabasesKeepsTheRecords)
{
	IDatabase* db = Server().GetDatabase(tid, id);
	ASSERT_TRUE(db->Write("CREATE TEMP TABLE marker(x)"));
	LogCapture log;
	Server().CloseAllDatabases();
	EXPECT_TRUE(log.Has("Destroying all databases...", LL_DEBUG));
	IDatabase* again = Server().GetDatabase(tid, id);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->ReadN("SELECT count(*) AS n FROM temp.sqlite_master WHERE name='marker'").at(0).at("n"), "0");
}

TEST_F(RegistryTest, RegistrationFailuresAreLogged)
{
	LogCapture log;
	EXPECT_FALSE(Server().OpenDatabase(dir.File("other.db"), id, "sqlite"));
	EXPECT_TRUE(log.Has("Database already openend", LL_ERROR));
	EXPECT_FALSE(Server().OpenDatabase(dir.File("other.db"), NextId(), "other"));
	EXPECT_TRUE(log.Has("Database engine not found", LL_ERROR));
	EXPECT_TRUE(Server().HasDatabaseEngine("sqlite"));
	EXPECT_FALSE(Server().HasDatabaseEngine("other"));

	const DATABASE_ID unknown = NextId();
	EXPECT_EQ(Server().GetDatabase(tid, unknown), nullptr);
	EXPECT_TRUE(log.Has("Database with identifier \"" + std::to_string(unknown) + "\" couldn't be opened", LL_ERROR));
	EXPECT_FALSE(Server().AddAttachedDatabase(dir.File("a.db"), "a", unknown));
}

TEST_F(RegistryTest, AFileThatCannotBeOpenedFailsEveryTime)
{
	const DATABASE_ID broken = NextId();
	const std::string file = dir.File("no/such/dir/x.db");
	ASSERT_TRUE(Server().OpenDatabase(file, broken, "sqlite"));
	LogCapture log;
	EXPECT_EQ(Server().GetDatabase(tid, broken), nullptr);
	EXPECT_EQ(Server().GetDatabase(tid, broken), nullptr);
	EXPECT_EQ(log.Count("Database \"" + file + "\" couldn't be opened", LL_ERROR), 2);
}

TEST_F(RegistryTest, AttachedDatabasesReachConnectionsMadeAfterwards)
{
	IDatabase* before = Server().GetDatabase(tid, id);
	EXPECT_TRUE(Server().AddAttachedDatabase(dir.File("extra.db"), "extra", id));
	EXPECT_TRUE(Server().AddAttachedDatabase(dir.File("extra.db"), "extra", id));
	const std::string count = "SELECT count(*) AS n FROM pragma_database_list WHERE name='extra'";
	EXPECT_EQ(before->ReadN(count).at(0).at("n"), "0");
	std::thread([&] {
		const THREAD_ID mine = Server().GetThreadID();
		IDatabase* after = Server().GetDatabase(mine, id);
		ASSERT_NE(after, nullptr);
		EXPECT_EQ(after->ReadN(count).at(0).at("n"), "1");
		after->DetachAll();  // one entry only: a second DETACH would log
		EXPECT_EQ(after->ReadN(count).at(0).at("n"), "0");
		Server().CloseThreadDatabases(mine);
	}).join();
}

class QueryHolder : public IActionHandler
{
public:
	explicit QueryHolder(DATABASE_ID database) : id(database) {}
	WENDRO_IOBJECT_RELEASE
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		db = Server().GetDatabase(tid, id);
		db->Prepare("SELECT 1", true);
		db->Prepare("SELECT 2", true);
		during = PreparedStatements(db);
	}
	std::u16string Name() override { return u"hold"; }

	DATABASE_ID id;
	IDatabase* db = nullptr;
	int during = 0;
};

TEST_F(RegistryTest, OwnedQueriesAreReleasedAfterAnAction)
{
	QueryHolder action(id);
	Server().SetActionGroup(u"dbtest");
	Server().RegisterAction(&action);
	Server().ResetActionGroup();
	WStrMap get, post;
	StrMap params;
	Server().ExecuteToString(u"hold", u"dbtest", get, post, params);
	Server().UnregisterAction(&action);
	ASSERT_NE(action.db, nullptr);
	EXPECT_EQ(action.during, 2);
	EXPECT_EQ(PreparedStatements(action.db), 0);
}

class PoolTask : public IThread
{
public:
	explicit PoolTask(DATABASE_ID database) : id(database) {}
	void Run() override
	{
		db = Server().GetDatabase(Server().GetThreadID(), id);
		db->Prepare("SELECT 1", true);
		unowned = db->Prepare("SELECT 2", false);
		during = PreparedStatements(db);
	}
	DATABASE_ID id;
	IDatabase* db = nullptr;
	IQuery* unowned = nullptr;
	int during = 0;
};

TEST_F(RegistryTest, OwnedQueriesAreReleasedAfterAPoolTask)
{
	CThreadPool pool(Server().logger(), Server().threadNumbers(), Server().threads(), Server().databases(),
		platform::SystemClock());
	PoolTask task(id);
	ASSERT_TRUE(pool.RunAndWait(&task));
	ASSERT_NE(task.db, nullptr);
	EXPECT_EQ(task.during, 2);
	EXPECT_EQ(PreparedStatements(task.db), 1);  // the unowned one is the task's

	struct Release : IThread
	{
		PoolTask& t;
		explicit Release(PoolTask& owner) : t(owner) {}
		void Run() override { t.db->ReleaseQuery(t.unowned); }
	} release(task);
	ASSERT_TRUE(pool.RunAndWait(&release));
}

// Begins a transaction (as begin says), writes one row and throws or returns;
// as an action on the calling thread or as a pool task on the pool's.
class TransactionWork : public IActionHandler, public IThread
{
public:
	enum Begin { kBeginTransaction, kBeginImmediate, kPlainBegin };
	TransactionWork(DATABASE_ID database, Begin how, bool throwing) : id(database), begin(how), throws(throwing) {}
	WENDRO_IOBJECT_RELEASE
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override { Work(tid); }
	void Run() override { Work(Server().GetThreadID()); }
	std::u16string Name() override { return u"tx"; }

	void Work(THREAD_ID tid)
	{
		db = static_cast<CDatabase*>(Server().GetDatabase(tid, id));
		if (begin == kBeginTransaction)
			db->BeginTransaction();
		else if (begin == kBeginImmediate)
			db->BeginImmediateTransaction();
		else
			db->Write("BEGIN");
		db->Write("INSERT INTO t VALUES(1)");
		if (throws)
			throw std::runtime_error("failed inside");
	}

	DATABASE_ID id;
	Begin begin;
	bool throws;
	CDatabase* db = nullptr;
};

// Runs fn on the pool thread that ran the last task (the pool has one).
struct OnPoolThread : IThread
{
	std::function<void()> fn;
	void Run() override { fn(); }
};

// The rows of t as another connection sees them.
int CommittedRows(const std::string& file)
{
	dbtest::RawConnection raw(file);
	int rows = -1;
	sqlite3_exec(raw.Handle(), "SELECT count(*) FROM t", [](void* out, int, char** values, char**) {
		*static_cast<int*>(out) = std::atoi(values[0]);
		return 0;
	}, &rows, nullptr);
	return rows;
}

// Work that throws inside a transaction leaves its thread's connection without
// it (rolled back, one warning) whichever way it was begun; work that returns
// keeps it open for the thread's next EndTransaction, which commits it.
TEST_F(RegistryTest, ThrownWorksTransactionIsRolledBackAReturningOneKept)
{
	const struct
	{
		const char* name;
		TransactionWork::Begin begin;
		bool throws;
		bool inPool;
	} cases[] = {
		{"action, BeginTransaction, throws", TransactionWork::kBeginTransaction, true, false},
		{"action, BeginImmediateTransaction, throws", TransactionWork::kBeginImmediate, true, false},
		{"action, plain BEGIN, throws", TransactionWork::kPlainBegin, true, false},
		{"action returns", TransactionWork::kBeginTransaction, false, false},
		{"pool task, BeginTransaction, throws", TransactionWork::kBeginTransaction, true, true},
		{"pool task, plain BEGIN, throws", TransactionWork::kPlainBegin, true, true},
		{"pool task returns", TransactionWork::kBeginTransaction, false, true},
	};
	const std::string file = dir.File("main.db");
	IDatabase* mine = Server().GetDatabase(tid, id);
	ASSERT_TRUE(mine->Write("CREATE TABLE t(x)"));
	CThreadPool pool(Server().logger(), Server().threadNumbers(), Server().threads(), Server().databases(),
		platform::SystemClock());
	Server().SetActionGroup(u"dbtest");
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(mine->Write("DELETE FROM t"));
		TransactionWork work(id, c.begin, c.throws);
		LogCapture log;
		const std::string culprit = RunWork(work, c.inPool, pool, u"tx");
		ASSERT_NE(work.db, nullptr);
		const std::string rolledBack = culprit + " threw inside a transaction on database \"" + file + "\": rolled back";
		EXPECT_EQ(log.Count(rolledBack, LL_WARNING), c.throws ? 1 : 0);
		EXPECT_EQ(work.db->TransactionOpen(), !c.throws);
		EXPECT_EQ(CommittedRows(file), 0);

		// The thread's next EndTransaction commits what is still open.
		OnPoolThread end;
		end.fn = [&work] { work.db->EndTransaction(); };
		if (c.inPool)
			ASSERT_TRUE(pool.RunAndWait(&end));
		else
			end.fn();
		EXPECT_EQ(CommittedRows(file), c.throws ? 0 : 1);
	}
	Server().ResetActionGroup();
}

// Reads one row through the cursor of a query it keeps for itself (prepared
// unowned, so the host's release of owned queries does not reach it) and
// throws; as an action on the calling thread or as a pool task on the pool's.
// With busy set, the cursor's first step meets another connection's lock
// and answers busy, so the cursor holds the retry lock when the work throws.
class CursorWork : public IActionHandler, public IThread
{
public:
	CursorWork(DATABASE_ID database, const std::string& path, bool busyFirst)
		: id(database), file(path), busy(busyFirst)
	{
	}
	WENDRO_IOBJECT_RELEASE
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override { Work(tid); }
	void Run() override { Work(Server().GetThreadID()); }
	std::u16string Name() override { return u"cursor"; }

	void Work(THREAD_ID tid)
	{
		db = static_cast<CDatabase*>(Server().GetDatabase(tid, id));
		dbtest::RawConnection raw(file);
		if (busy)
		{
			raw.Exec("BEGIN EXCLUSIVE");
			// SQLite's wait for the lock ends it at once and answers busy: the
			// cursor takes the retry lock, and its next step reads.
			sqlite3_busy_handler(db->Handle(), [](void* holder, int) {
				static_cast<dbtest::RawConnection*>(holder)->Exec("COMMIT");
				return 0;
			}, &raw);
		}
		query = db->Prepare("SELECT x FROM t ORDER BY x", false);
		cursor = query->OpenCursor();
		WStrMap row;
		firstRead = cursor->Next(row) ? row[u"x"] : u"";
		sqlite3_busy_timeout(db->Handle(), 10000);
		takesHeld = dbtest::Retry().WaitingCount();
		throw std::runtime_error("failed while reading");
	}

	DATABASE_ID id;
	std::string file;
	bool busy;
	CDatabase* db = nullptr;
	IQuery* query = nullptr;
	IDatabaseCursor* cursor = nullptr;
	std::u16string firstRead;
	int takesHeld = -1;
};

// Work that throws while its cursor is inside a read leaves its thread's
// connection holding nothing: writers on other threads, whose commits need
// the file free of readers and wait for the retry lock, all finish, a
// cursor that held the retry lock is named once, and the work's query stays
// usable: its cursor reads from the first row again, and releasing it later
// gives back no take a second time.
TEST_F(RegistryTest, AThrownWorksCursorKeepsNoLockPastTheThrow)
{
	const struct
	{
		const char* name;
		bool busy;
		bool inPool;
	} cases[] = {
		{"action, cursor holding the retry lock", true, false},
		{"action, cursor inside a read", false, false},
		{"pool task, cursor holding the retry lock", true, true},
		{"pool task, cursor inside a read", false, true},
	};
	const int kWriters = 2;
	const std::string file = dir.File("main.db");
	IDatabase* mine = Server().GetDatabase(tid, id);
	ASSERT_TRUE(mine->Write("CREATE TABLE t(x)"));
	ASSERT_TRUE(mine->Write("INSERT INTO t VALUES(1),(2),(3)"));
	CThreadPool pool(Server().logger(), Server().threadNumbers(), Server().threads(), Server().databases(),
		platform::SystemClock());
	Server().SetActionGroup(u"dbtest");
	int written = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		CursorWork work(id, file, c.busy);
		LogCapture log;
		OnPoolThread onWorkThread;
		std::function<void(std::function<void()>)> onWorksThread = [&](std::function<void()> fn) {
			if (!c.inPool)
				return fn();
			onWorkThread.fn = fn;
			pool.RunAndWait(&onWorkThread);
		};
		const std::string culprit = RunWork(work, c.inPool, pool, u"cursor");
		ASSERT_NE(work.query, nullptr);
		EXPECT_EQ(work.firstRead, u"1");
		EXPECT_EQ(work.takesHeld, c.busy ? 1 : 0);
		EXPECT_EQ(log.Count("LockForTransaction in CQuery::Read Stmt: [SELECT x FROM t ORDER BY x]", LL_DEBUG),
			c.busy ? 1 : 0);

		// Writers that commit a transaction of their own: the commit needs
		// the file without readers, and its end waits for the retry lock.
		std::vector<std::future<bool>> writers;
		for (int i = 0; i < kWriters; ++i)
		{
			writers.push_back(std::async(std::launch::async, [this, i] {
				const THREAD_ID writer = Server().GetThreadID();
				IDatabase* db = Server().GetDatabase(writer, id);
				bool ok = db != nullptr && db->BeginTransaction();
				ok = ok && db->Write("INSERT INTO t VALUES(" + std::to_string(10 + i) + ")");
				ok = ok && db->EndTransaction();
				Server().CloseThreadDatabases(writer);
				return ok;
			}));
		}
		EXPECT_TRUE(test_support::WaitUntil([&writers] {
			for (auto& writer : writers)
				if (writer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
					return false;
			return true;
		})) << "a writer is still held off";
		EXPECT_EQ(log.Count(culprit + " threw while a cursor still held the database retry lock: released",
			LL_WARNING), c.busy ? 1 : 0);
		EXPECT_EQ(log.Count(culprit + " threw while"), c.busy ? 1 : 0);

		// The work's own query, later, on its thread: it reads again from the
		// first row and then goes without releasing anything twice.
		std::u16string again;
		onWorksThread([&work, &again] {
			WStrMap row;
			again = work.cursor->Next(row) ? row[u"x"] : u"";
			work.db->ReleaseQuery(work.query);
		});
		for (auto& writer : writers)
			EXPECT_TRUE(writer.get());
		written += kWriters;
		EXPECT_EQ(again, u"1");
		EXPECT_EQ(dbtest::Retry().WaitingCount(), 0);
		EXPECT_EQ(mine->ReadN("SELECT count(*) AS n FROM t").at(0).at("n"), std::to_string(3 + written));
	}
	Server().ResetActionGroup();
}

// An action run from inside another takes the caller's transaction with it
// when it throws: the thread's connection is one.
TEST_F(RegistryTest, ANestedActionThatThrowsRollsBackItsCallersTransaction)
{
	const std::string file = dir.File("main.db");
	IDatabase* mine = Server().GetDatabase(tid, id);
	ASSERT_TRUE(mine->Write("CREATE TABLE t(x)"));
	TransactionWork inner(id, TransactionWork::kBeginTransaction, true);
	struct Outer : IActionHandler
	{
		DATABASE_ID id;
		bool openAfter = true;
		WENDRO_IOBJECT_RELEASE
		void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
		{
			CDatabase* db = static_cast<CDatabase*>(Server().GetDatabase(tid, id));
			db->BeginTransaction();
			db->Write("INSERT INTO t VALUES(2)");
			WStrMap get, post;
			StrMap params;
			Server().ExecuteToString(u"tx", u"dbtest", get, post, params);
			openAfter = db->TransactionOpen();
		}
		std::u16string Name() override { return u"outer"; }
	} outer;
	outer.id = id;
	Server().SetActionGroup(u"dbtest");
	Server().RegisterAction(&inner);
	Server().RegisterAction(&outer);
	LogCapture log;
	WStrMap get, post;
	StrMap params;
	Server().ExecuteToString(u"outer", u"dbtest", get, post, params);
	Server().UnregisterAction(&inner);
	Server().UnregisterAction(&outer);
	Server().ResetActionGroup();
	EXPECT_FALSE(outer.openAfter);
	EXPECT_EQ(log.Count("Action [tx] threw inside a transaction on database \"" + file + "\": rolled back",
		LL_WARNING), 1);
	EXPECT_EQ(CommittedRows(file), 0);
}

class SettingsReaderTest : public RegistryTest
{
protected:
	void SetUp() override
	{
		RegistryTest::SetUp();
		db = Server().GetDatabase(tid, id);
		ASSERT_TRUE(db->Write("CREATE TABLE settings(key TEXT, value TEXT)"));
		ASSERT_TRUE(db->Write("INSERT INTO settings VALUES('name', 'first'), ('name', 'second'), ('empty', NULL),"
							  " ('count', '42'), ('wide', 'Gr\xC3\xBC\xC3\x9F" "e')"));
	}
	IDatabase* db = nullptr;
};

TEST_F(SettingsReaderTest, LooksUpByKeyInBothForms)
{
	ISettingsReader* byId = Server().NewDatabaseSettingsReader(tid, id, "settings");
	ISettingsReader* byConnection = Server().NewDatabaseSettingsReader(db, "settings");
	for (ISettingsReader* reader : {byId, byConnection})
	{
		std::string narrow;
		EXPECT_TRUE(reader->Lookup(std::string("name"), &narrow));
		EXPECT_EQ(narrow, "first");  // the first row SQLite returns
		std::u16string wide;
		EXPECT_TRUE(reader->Lookup(std::u16string(u"wide"), &wide));
		EXPECT_EQ(wide, u"Gr\u00FC\u00DFe");
		wide = u"untouched";
		EXPECT_FALSE(reader->Lookup(std::u16string(u"missing"), &wide));
		EXPECT_EQ(wide, u"untouched");
		EXPECT_EQ(reader->GetInt(std::string("count"), 7), 42);
		EXPECT_EQ(reader->GetInt(std::string("missing"), 7), 7);
		EXPECT_TRUE(reader->GetKeys().empty());
	}
	byId->Release();
	byConnection->Release();
}

TEST_F(SettingsReaderTest, ANullValueIsFoundAndEmpty)
{
	ISettingsReader* reader = Server().NewDatabaseSettingsReader(db, "settings");
	std::string narrow = "x";
	EXPECT_TRUE(reader->Lookup(std::string("empty"), &narrow));
	EXPECT_EQ(narrow, "");
	std::u16string wide = u"x";
	EXPECT_TRUE(reader->Lookup(std::u16string(u"empty"), &wide));
	EXPECT_EQ(wide, u"");
	EXPECT_EQ(reader->GetString(std::string("empty"), "default"), "");
	reader->Release();
}

TEST_F(SettingsReaderTest, WithoutATableOrConnectionEveryLookupFails)
{
	LogCapture log;
	ISettingsReader* missing = Server().NewDatabaseSettingsReader(db, "nope");
	EXPECT_TRUE(log.Has("Error preparing Query [SELECT value FROM nope WHERE key=?]: no such table: nope", LL_ERROR));
	ISettingsReader* none = Server().NewDatabaseSettingsReader(nullptr, "settings");
	ISettingsReader* unknownId = Server().NewDatabaseSettingsReader(tid, NextId(), "settings");
	for (ISettingsReader* reader : {missing, none, unknownId})
	{
		std::string value;
		EXPECT_FALSE(reader->Lookup(std::string("name"), &value));
		std::u16string wide;
		EXPECT_FALSE(reader->Lookup(std::u16string(u"name"), &wide));
		EXPECT_EQ(reader->GetString(std::string("name"), "default"), "default");
		reader->Release();
	}
}

TEST_F(SettingsReaderTest, AStatementOfTheCallersOwn)
{
	ISettingsReader* reader =
		Server().NewDatabaseSettingsReader(db, "settings", "SELECT upper(value) AS value FROM settings WHERE key=? LIMIT 1");
	std::string value;
	EXPECT_TRUE(reader->Lookup(std::string("wide"), &value));
	EXPECT_EQ(value, "GR\xC3\xBC\xC3\x9F" "E");
	reader->Release();

	const std::string sql = "SELECT value FROM settings WHERE key='count'";
	LogCapture log;
	reader = Server().NewDatabaseSettingsReader(db, "settings", sql);
	EXPECT_TRUE(reader->Lookup(std::string("anything"), &value));
	EXPECT_EQ(value, "42");
	EXPECT_TRUE(log.Has("Error binding text to Query  Stmt: [" + sql + "]", LL_ERROR));
	reader->Release();
}
}  // namespace

// Makes both forms of the reader inside an action and keeps them.
class ReaderMaker : public IActionHandler
{
public:
	explicit ReaderMaker(DATABASE_ID database) : id(database) {}
	void Release() override {}
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		byId = Server().NewDatabaseSettingsReader(tid, id, "settings");
		byConnection = Server().NewDatabaseSettingsReader(Server().GetDatabase(tid, id), "settings");
		std::string value;
		foundDuring = byId->Lookup(std::string("count"), &value) && value == "42";
	}
	std::u16string Name() override { return u"make_readers"; }

	DATABASE_ID id;
	ISettingsReader* byId = nullptr;
	ISettingsReader* byConnection = nullptr;
	bool foundDuring = false;
};

TEST_F(SettingsReaderTest, AReaderMadeInAnActionStillAnswersAfterIt)
{
	ReaderMaker action(id);
	Server().SetActionGroup(u"dbtest");
	Server().RegisterAction(&action);
	Server().ResetActionGroup();
	WStrMap get, post;
	StrMap params;
	Server().ExecuteToString(u"make_readers", u"dbtest", get, post, params);
	Server().SetActionGroup(u"dbtest");
	Server().UnregisterAction(&action);
	Server().ResetActionGroup();
	ASSERT_TRUE(action.foundDuring);

	// The action's owned queries are gone now; the readers keep none.
	for (ISettingsReader* reader : {action.byId, action.byConnection})
	{
		std::string narrow;
		EXPECT_TRUE(reader->Lookup(std::string("name"), &narrow));
		EXPECT_EQ(narrow, "first");
		std::u16string wide;
		EXPECT_TRUE(reader->Lookup(std::u16string(u"wide"), &wide));
		EXPECT_EQ(wide, u"Gr\u00FC\u00DFe");
		EXPECT_EQ(reader->GetInt(std::string("count"), 7), 42);
	}
	action.byConnection->Release();

	// The form by identifiers follows the thread to its next connection.
	Server().CloseThreadDatabases(tid);
	EXPECT_EQ(action.byId->GetInt(std::string("count"), 7), 42);
	action.byId->Release();
}
