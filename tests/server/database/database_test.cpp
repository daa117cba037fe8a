// A connection and its queries on real database files.
#include <climits>
#include <cstdint>
#include <filesystem>

#include "db_test_util.h"
#include "tests/support/file_text.h"
#include "tests/support/open_database.h"
#include "tests/support/small_disk.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/interface/IDatabaseCursor.h"
#include "server/interface/IQuery.h"

using dbtest::LogCapture;
using dbtest::Server;

namespace
{
// Fixture for every test here: each test gets a fresh TempFolder and a connection to main.db in
// it. TearDown releases db only while it is non-null, so a test that releases the connection
// itself either sets db to nullptr or reassigns it before returning.
class DatabaseTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Server();
		db = Open(dir.File("main.db"));
		// An assertion in SetUp skips the test body when main.db cannot be opened, so the tests
		// never see a null db from the fixture.
		ASSERT_NE(db, nullptr);
	}
	void TearDown() override
	{
		if (db != nullptr)
			db->Release();
	}
	// Every connection in these tests is opened here with the test retry setting. Each attach
	// entry pairs a file with a schema name, so {file, "o"} makes the file's tables readable as
	// o.x. A failed open gives nullptr, as the missing-directory test checks.
	static CDatabase* Open(const std::string& file, const IDatabaseInt::AttachList& attach = {})
	{
		return test_support::OpenDatabase(Server(), dbtest::Retry(), file, attach);
	}
	std::string Scalar(const std::string& sql)
	{
		std::vector<StrMap> rows = db->ReadN(sql);
		return rows.empty() || rows[0].empty() ? "<none>" : rows[0].begin()->second;
	}

	// Parent of every path the tests build with File(); main.db is opened inside it in SetUp.
	TempFolder dir;
	CDatabase* db = nullptr;
};

TEST_F(DatabaseTest, OpeningInAMissingDirectoryFailsWithItsMessage)
{
	LogCapture log;
	// None of the parent directories exist, so the open fails. The logged message carries the full
	// path in brackets at LL_INFO.
	const std::string file = dir.File("no/such/dir/x.db");
	EXPECT_EQ(Open(file), nullptr);
	EXPECT_TRUE(log.Has("Could not open db [" + file + "]", LL_INFO));
}

TEST_F(DatabaseTest, EngineNameIsSqlite)
{
	EXPECT_EQ(db->EngineName(), "sqlite");
}

// The three read paths treat NULL differently. db->ReadN omits the key, so a NULL b is missing
// from the map. db->Read and a prepared query's ReadN keep the key with an empty string. Code that
// checks for a column with find() on db->ReadN results therefore sees a NULL column as absent.
TEST_F(DatabaseTest, NullColumnsAreLeftOutByReadNAndEmptyInTheOtherReads)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(a TEXT, b TEXT)"));
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES('x', NULL)"));

	std::vector<StrMap> execRows = db->ReadN("SELECT a, b FROM t");
	ASSERT_EQ(execRows.size(), 1u);
	EXPECT_EQ(execRows[0], (StrMap{{"a", "x"}}));

	std::vector<WStrMap> wide = db->Read("SELECT a, b FROM t");
	ASSERT_EQ(wide.size(), 1u);
	EXPECT_EQ(wide[0], (WStrMap{{u"a", u"x"}, {u"b", u""}}));

	// Prepared with false and released explicitly below; the tests that pass true never call
	// ReleaseQuery on their queries.
	IQuery* q = db->Prepare("SELECT a, b FROM t", false);
	std::vector<StrMap> narrow = q->ReadN(nullptr);
	db->ReleaseQuery(q);
	ASSERT_EQ(narrow.size(), 1u);
	EXPECT_EQ(narrow[0], (StrMap{{"a", "x"}, {"b", ""}}));
}

// ReadN prepares and runs each statement of the string in turn and gathers the rows of all of
// them. Write and Read run only the first statement. Traced: ReadN inserts 1 and 2 and selects
// both rows. Write then inserts 3 but drops 4, so the count is 3. Read returns only the row of
// SELECT 7.
TEST_F(DatabaseTest, ReadNRunsEveryStatementWhileWriteAndReadRunTheFirstOnly)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(a INTEGER)"));
	std::vector<StrMap> rows = db->ReadN("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); SELECT a FROM t ORDER BY a");
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[0].at("a"), "1");
	EXPECT_EQ(rows[1].at("a"), "2");

	EXPECT_TRUE(db->Write("INSERT INTO t VALUES(3); INSERT INTO t VALUES(4)"));
	EXPECT_EQ(Scalar("SELECT count(*) AS n FROM t"), "3");
	std::vector<WStrMap> wide = db->Read("SELECT 7 AS x; SELECT 8 AS x");
	ASSERT_EQ(wide.size(), 1u);
	EXPECT_EQ(wide[0].at(u"x"), u"7");
}

// The second statement fails to prepare. The row from the first stays in the result, and the error
// is logged at LL_INFO with an "SQL ERROR:" prefix, not at LL_ERROR as Prepare logs it.
TEST_F(DatabaseTest, ReadNOnAnErrorKeepsTheRowsBeforeAndLogs)
{
	LogCapture log;
	std::vector<StrMap> rows = db->ReadN("SELECT 1 AS a; SELECT * FROM missing");
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0].at("a"), "1");
	EXPECT_TRUE(log.Has("SQL ERROR: no such table: missing", LL_INFO));
}

// Prepare, Read and Write each log one "Error preparing Query [" line at LL_ERROR, three in all.
// Only the SELECT text is checked in full, because Write's statement differs.
TEST_F(DatabaseTest, FailedPreparationLogsAndGivesNullEmptyAndFalse)
{
	LogCapture log;
	EXPECT_EQ(db->Prepare("SELECT * FROM missing", true), nullptr);
	EXPECT_TRUE(db->Read("SELECT * FROM missing").empty());
	EXPECT_FALSE(db->Write("INSERT INTO missing VALUES(1)"));
	EXPECT_TRUE(log.Has("Error preparing Query [SELECT * FROM missing]: no such table: missing", LL_ERROR));
	EXPECT_EQ(log.Count("Error preparing Query [", LL_ERROR), 3);
}

// The lines an author finds in the log for a statement that prepares but
// fails when run: the step's error, then the statement's release repeats it.
TEST_F(DatabaseTest, AStatementThatFailsWhenRunLogsTheStepAndTheRelease)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(id INTEGER PRIMARY KEY)"));
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(1)"));
	LogCapture log;
	// The duplicate primary key passes preparation and fails only when the statement runs.
	EXPECT_FALSE(db->Write("INSERT INTO t VALUES(1)"));
	// The step's message has two spaces before "Stmt", while the release's message below has one.
	EXPECT_TRUE(log.Has("Error in CQuery::Execute - UNIQUE constraint failed: t.id  Stmt: [INSERT INTO t VALUES(1)]",
		LL_ERROR));
	EXPECT_TRUE(log.Has("SQL: UNIQUE constraint failed: t.id Stmt: [INSERT INTO t VALUES(1)]", LL_ERROR));
	// Exactly these two lines and nothing more are captured for the one failed Write.
	EXPECT_EQ(2u, log.Lines().size());
}

TEST_F(DatabaseTest, ImportSplitsAtSemicolonsOutsideQuotesAndDropsTheUnterminatedTail)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v TEXT)"));
	// Longer than one 4096-byte chunk, so statements and quotes cross chunk ends.
	std::string text = "INSERT INTO t VALUES('a;b');\n";
	text += "INSERT INTO t VALUES('" + std::string(5000, 'x') + ";y');\n";
	// This last statement has no closing semicolon, so the import drops it even though it is valid
	// SQL, and it still reports success.
	text += "INSERT INTO t VALUES('never')";
	const std::string file = dir.File("import.sql");
	WriteFileText(file, text);

	EXPECT_TRUE(db->ImportSqlFile(file));
	std::vector<StrMap> rows = db->ReadN("SELECT v FROM t ORDER BY rowid");
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[0].at("v"), "a;b");
	// The semicolon inside the quoted 5000-character value did not split the statement, although
	// the value crosses a chunk end.
	EXPECT_EQ(rows[1].at("v"), std::string(5000, 'x') + ";y");
}

TEST_F(DatabaseTest, ImportWithAnOpenQuoteRunsNothingAfterTheLastCompleteStatement)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v TEXT)"));
	const std::string file = dir.File("broken.sql");
	// The quote opened at 'two; is never closed. Everything after the first complete statement is
	// therefore one unterminated tail and is dropped, and the import still returns true. Only
	// 'one' is stored.
	WriteFileText(file, "INSERT INTO t VALUES('one');INSERT INTO t VALUES('two;);INSERT INTO t VALUES('3');");
	EXPECT_TRUE(db->ImportSqlFile(file));
	EXPECT_EQ(Scalar("SELECT group_concat(v) AS v FROM t"), "one");
}

TEST_F(DatabaseTest, ImportStopsAtAFailingStatementAndKeepsWhatRan)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v TEXT)"));
	const std::string file = dir.File("failing.sql");
	// The second statement fails, so the import returns false and the third never runs. 'one'
	// stays because the file opened no transaction to undo.
	WriteFileText(file, "INSERT INTO t VALUES('one');INSERT INTO nope VALUES(1);INSERT INTO t VALUES('three');");
	EXPECT_FALSE(db->ImportSqlFile(file));
	EXPECT_EQ(Scalar("SELECT group_concat(v) AS v FROM t"), "one");
	// A file that does not exist is also false.
	EXPECT_FALSE(db->ImportSqlFile(dir.File("missing.sql")));
}

TEST_F(DatabaseTest, ImportEndsStatementsWhereSqliteDoesAndSkipsEmptyOnes)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v TEXT)"));
	ASSERT_TRUE(db->Write("CREATE TABLE log(v TEXT)"));
	const std::string file = dir.File("import.sql");
	// This file checks several ways a semicolon does not end a statement. The trigger's inner
	// semicolons do not end it before END;. The run of empty statements, the comment-only one and
	// the block-comment one are skipped. Semicolons inside the "t" identifier, the [v;]
	// identifier, the doubled quote in 'y'';z' and the line comment are ignored. The last INSERT
	// has its semicolon inside quotes and no terminator, so it is dropped.
	WriteFileText(file,
		"CREATE TRIGGER t_in AFTER INSERT ON t BEGIN\n"
		"  INSERT INTO log VALUES('a;' || new.v);\n"
		"  INSERT INTO log VALUES(CASE WHEN new.v = 'x' THEN 'end;' ELSE 'other' END);\n"
		"END;\n"
		";; -- only a comment; here\n"
		"/* and ; here */;\n"
		"INSERT INTO \"t\" SELECT 'x' || [v;] FROM (SELECT 'y'';z' AS [v;]) -- v;\n;"
		"INSERT INTO t VALUES('\n;never\n')");
	EXPECT_TRUE(db->ImportSqlFile(file));
	// Traced: the one insert stores 'x' || 'y'';z', which is xy';z. The trigger logs 'a;xy';z'.
	// Because new.v is not 'x', the CASE logs 'other'. Joined with '|', that gives
	// "a;xy';z|other".
	EXPECT_EQ(Scalar("SELECT group_concat(v, '|') AS v FROM log"), "a;xy';z|other");
	EXPECT_EQ(Scalar("SELECT count(*) AS n FROM t"), "1");
}

TEST_F(DatabaseTest, AFailedImportRollsBackTheTransactionItBegan)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v TEXT)"));
	const std::string file = dir.File("failing.sql");
	WriteFileText(file,
		"PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nINSERT INTO t VALUES('one');\n"
		"INSERT INTO nope VALUES(1);\nCOMMIT;\n");
	EXPECT_FALSE(db->ImportSqlFile(file));
	// sqlite3_get_autocommit is nonzero only when no transaction is open. The failed import rolled
	// back the BEGIN from its own file, which also removed 'one'.
	EXPECT_NE(0, sqlite3_get_autocommit(db->Handle()));
	EXPECT_EQ(Scalar("SELECT count(*) AS n FROM t"), "0");
	// The connection goes on as before: its next transaction is its own.
	ASSERT_TRUE(db->BeginTransaction());
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES('two')"));
	EXPECT_TRUE(db->EndTransaction());
	EXPECT_EQ(Scalar("SELECT group_concat(v) AS v FROM t"), "two");

	// A transaction the caller had open stays open, with what ran in it.
	ASSERT_TRUE(db->BeginTransaction());
	WriteFileText(file, "INSERT INTO t VALUES('three');\nINSERT INTO nope VALUES(1);\n");
	EXPECT_FALSE(db->ImportSqlFile(file));
	// This time the transaction belongs to the caller, so after the failure it is still open.
	// 'three' stays in it and is committed together with 'two'.
	EXPECT_EQ(0, sqlite3_get_autocommit(db->Handle()));
	EXPECT_TRUE(db->EndTransaction());
	EXPECT_EQ(Scalar("SELECT group_concat(v) AS v FROM t"), "two,three");
}

// A disk that runs full under a writer, a dump and a backup: each says so and
// leaves nothing of itself behind.
class FullDiskTest : public DatabaseTest
{
protected:
	// Every FullDiskTest gets a SmallDisk of 256 * 1024 bytes, far less than the 600 KiB tables
	// the tests build.
	FullDiskTest() : disk(256 * 1024) {}
	// A table of about the given size in db.
	void FillTable(CDatabase* target, int kilobytes)
	{
		ASSERT_TRUE(target->Write("CREATE TABLE big(v BLOB)"));
		// Adds kilobytes / 8 rows of 8192 random bytes each. For 600, that is 75 rows, about 600
		// KiB. Integer division drops any remainder below 8.
		for (int i = 0; i < kilobytes / 8; ++i)
			ASSERT_TRUE(target->Write("INSERT INTO big VALUES(randomblob(8192))"));
	}
	SmallDisk disk;
};

TEST_F(FullDiskTest, AFailedCommitIsFalseAndTheNextTransactionCarriesNothingOfIt)
{
	// Skips the test when the small disk is not available on this machine.
	SKIP_WITHOUT_SMALL_DISK(disk);
	CDatabase* writer = Open(disk.File("w.db"));
	ASSERT_NE(writer, nullptr);
	ASSERT_TRUE(writer->Write("CREATE TABLE t(v BLOB)"));
	ASSERT_TRUE(writer->Write("INSERT INTO t VALUES('kept')"));

	// The journal is made while there is room; the new pages need room at the commit.
	ASSERT_TRUE(writer->BeginTransaction());
	ASSERT_TRUE(writer->Write("INSERT INTO t VALUES(randomblob(100000))"));
	// The filler file takes up the remaining room. It is removed below so that the next
	// transaction can be written.
	disk.Fill("filler");
	LogCapture log;
	// The commit fails for lack of room. EndTransaction reports false, logs at least one execute
	// error and leaves no transaction open.
	EXPECT_FALSE(writer->EndTransaction());
	EXPECT_GE(log.Count("Error in CQuery::Execute - ", LL_ERROR), 1);
	EXPECT_FALSE(writer->InTransaction());

	std::filesystem::remove(disk.File("filler"));
	ASSERT_TRUE(writer->BeginTransaction());
	ASSERT_TRUE(writer->Write("INSERT INTO t VALUES('next')"));
	EXPECT_TRUE(writer->EndTransaction());
	writer->Release();

	CDatabase* reader = Open(disk.File("w.db"));
	ASSERT_NE(reader, nullptr);
	std::vector<StrMap> rows = reader->ReadN("SELECT v FROM t ORDER BY rowid");
	reader->Release();
	// Only 'kept' and 'next' reach the file; the 100000-byte blob from the failed commit is gone.
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[0].at("v"), "kept");
	EXPECT_EQ(rows[1].at("v"), "next");
}

TEST_F(FullDiskTest, ADumpThatDoesNotFitIsFalseAndLeavesNoFile)
{
	SKIP_WITHOUT_SMALL_DISK(disk);
	FillTable(db, 600);  // hex in the dump: twice as large again
	LogCapture log;
	EXPECT_FALSE(db->DumpToFile(disk.File("dump.sql")));
	EXPECT_FALSE(std::filesystem::exists(disk.File("dump.sql")));
	// A single error line is logged for the dump that does not fit, and the partial file is
	// removed.
	EXPECT_EQ(log.Count("Writing the dump to [", LL_ERROR), 1);
	// Where it fits, the same dump succeeds.
	EXPECT_TRUE(db->DumpToFile(dir.File("dump.sql")));
	// The same table dumped to the roomy folder exceeds 600 KiB, which shows it could not have fit
	// in 256 KiB.
	EXPECT_GT(std::filesystem::file_size(dir.File("dump.sql")), 600u * 1024);
}

TEST_F(FullDiskTest, ABackupThatDoesNotFitIsFalseAndLeavesNoFile)
{
	SKIP_WITHOUT_SMALL_DISK(disk);
	FillTable(db, 600);
	LogCapture log;
	EXPECT_FALSE(db->BackupToFile(disk.File("copy.db")));
	EXPECT_FALSE(std::filesystem::exists(disk.File("copy.db")));
	EXPECT_EQ(log.Count("Database backup failed with error code: 13 err: ", LL_ERROR), 1);

	// An attached database that does not fit takes back the main copy too.
	db->Release();
	// Cleared so that TearDown does not release the connection a second time if an assertion below
	// fails.
	db = nullptr;
	CDatabase* small = Open(dir.File("small.db"));
	ASSERT_TRUE(small->Write("CREATE TABLE s(v)") && small->Write("INSERT INTO s VALUES(1)"));
	small->Release();
	// Now small.db is the main database and the 600 KiB main.db is attached as "big". The backup
	// places the attached copy next to the main copy, so the main copy fits on the small disk but
	// the attached one does not. Neither copy may be left behind.
	db = Open(dir.File("small.db"), {{dir.File("main.db"), "big"}});
	ASSERT_NE(db, nullptr);
	EXPECT_FALSE(db->BackupToFile(disk.File("small.db")));
	EXPECT_FALSE(std::filesystem::exists(disk.File("small.db")));
	EXPECT_FALSE(std::filesystem::exists(disk.File("main.db")));
}

TEST_F(DatabaseTest, PrepareCachedKeepsTheFirstStatementAndResetsIt)
{
	// The cache is keyed by the integer id alone. The second call with id 7 returns the same query
	// and ignores its new SQL, so it still gives 1. It runs again because the cached query was
	// reset.
	IQuery* first = db->PrepareCached(7, "SELECT 1 AS v");
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->ReadN(nullptr).at(0).at("v"), "1");
	IQuery* second = db->PrepareCached(7, "SELECT 2 AS v");
	EXPECT_EQ(second, first);
	EXPECT_EQ(second->ReadN(nullptr).at(0).at("v"), "1");

	// A failed preparation is not kept: the id prepares again next time.
	EXPECT_EQ(db->PrepareCached(8, "SELECT * FROM missing"), nullptr);
	IQuery* third = db->PrepareCached(8, "SELECT 3 AS v");
	ASSERT_NE(third, nullptr);
	EXPECT_EQ(third->ReadN(nullptr).at(0).at("v"), "3");
}

TEST_F(DatabaseTest, EndTransactionWithoutATransactionIsFalse)
{
	LogCapture log;
	// With no transaction open, the commit fails when it runs and logs one execute error.
	EXPECT_FALSE(db->EndTransaction());
	EXPECT_EQ(log.Count("Error in CQuery::Execute - ", LL_ERROR), 1);
	EXPECT_FALSE(db->InTransaction());
}

TEST_F(DatabaseTest, ACommitRefusedByADeferredConstraintIsFalseAndRolledBack)
{
	// SQLite keeps such a transaction open after the failed commit.
	ASSERT_TRUE(db->Write("CREATE TABLE parent(id INTEGER PRIMARY KEY)"));
	ASSERT_TRUE(db->Write("CREATE TABLE child(v TEXT, p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
	ASSERT_TRUE(db->Write("INSERT INTO parent VALUES(1)"));
	ASSERT_TRUE(db->BeginTransaction());
	ASSERT_TRUE(db->Write("INSERT INTO child VALUES('orphan', 2)"));
	// The commit is refused because the deferred reference to parent 2 has no match.
	// EndTransaction returns false and rolls back, so the flag is cleared and 'orphan' is gone.
	// The next transaction then commits only 'next'.
	EXPECT_FALSE(db->EndTransaction());
	EXPECT_FALSE(db->InTransaction());

	ASSERT_TRUE(db->BeginTransaction());
	ASSERT_TRUE(db->Write("INSERT INTO child VALUES('next', 1)"));
	EXPECT_TRUE(db->EndTransaction());
	EXPECT_EQ(Scalar("SELECT group_concat(v) AS v FROM child"), "next");
}

TEST_F(DatabaseTest, TransactionsSetAndClearTheFlag)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v)"));
	ASSERT_TRUE(db->BeginImmediateTransaction());
	EXPECT_TRUE(db->InTransaction());
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(1)"));
	EXPECT_TRUE(db->EndTransaction());
	EXPECT_FALSE(db->InTransaction());
	ASSERT_TRUE(db->BeginTransaction());
	EXPECT_TRUE(db->InTransaction());
	// The second BEGIN fails, yet the outer transaction stays open and still commits the row.
	EXPECT_FALSE(db->BeginTransaction());  // nested BEGIN fails, the flag stays
	EXPECT_TRUE(db->InTransaction());
	EXPECT_TRUE(db->EndTransaction());
	EXPECT_EQ(Scalar("SELECT count(*) AS n FROM t"), "1");
}

TEST_F(DatabaseTest, LastInsertRowIdAndChangedRowCount)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(id INTEGER PRIMARY KEY, v)"));
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(41, 'a')"));
	EXPECT_EQ(db->LastInsertRowId(), 41);
	ASSERT_TRUE(db->Write("INSERT INTO t(v) VALUES('b')"));
	// Without an explicit id, SQLite picks one more than the largest rowid: 41 + 1 = 42.
	EXPECT_EQ(db->LastInsertRowId(), 42);
	ASSERT_TRUE(db->Write("UPDATE t SET v='c'"));
	// The UPDATE touched both rows.
	EXPECT_EQ(db->ChangedRowCount(), 2);
	db->ReleaseMemory();
}

TEST_F(DatabaseTest, BackupWritesTheMainAndEveryAttachedDatabaseIntoOneDirectory)
{
	db->Release();
	db = nullptr;
	{
		CDatabase* a = Open(dir.File("first.db"));
		ASSERT_TRUE(a->Write("CREATE TABLE one(v)") && a->Write("INSERT INTO one VALUES('1')"));
		a->Release();
		CDatabase* b = Open(dir.File("second.db"));
		ASSERT_TRUE(b->Write("CREATE TABLE two(v)") && b->Write("INSERT INTO two VALUES('2')"));
		b->Release();
	}
	// main.db is reopened with two attached files; each one's tables are reached through its
	// schema name.
	db = Open(dir.File("main.db"), {{dir.File("first.db"), "first"}, {dir.File("second.db"), "second"}});
	ASSERT_NE(db, nullptr);
	ASSERT_TRUE(db->Write("CREATE TABLE m(v)") && db->Write("INSERT INTO m VALUES('m')"));
	EXPECT_EQ(Scalar("SELECT v FROM second.two"), "2");

	std::filesystem::create_directory(dir.File("backup"));
	// The main copy goes to the given path. Each attached database is written into the same
	// directory under its own file name, which gives backup/first.db and backup/second.db.
	EXPECT_TRUE(db->BackupToFile(dir.File("backup/copy.db")));
	struct
	{
		const char* file;
		const char* query;
		const char* value;
	} expected[] = {
		{"backup/copy.db", "SELECT v FROM m", "m"},
		{"backup/first.db", "SELECT v FROM one", "1"},
		{"backup/second.db", "SELECT v FROM two", "2"},
	};
	for (const auto& e : expected)
	{
		SCOPED_TRACE(e.file);
		CDatabase* copy = Open(dir.File(e.file));
		ASSERT_NE(copy, nullptr);
		std::vector<StrMap> rows = copy->ReadN(e.query);
		ASSERT_EQ(rows.size(), 1u);
		EXPECT_EQ(rows[0].at("v"), e.value);
		copy->Release();
	}
	// A destination whose directory does not exist makes the backup fail.
	EXPECT_FALSE(db->BackupToFile(dir.File("no/such/dir/copy.db")));
}

TEST_F(DatabaseTest, AttachAndDetachFollowTheAttachList)
{
	db->Release();
	// The quote in the path tests that attaching copes with a quote in the file name.
	const std::string other = dir.File("it's.db");  // a quote in the path
	CDatabase* o = Open(other);
	ASSERT_TRUE(o->Write("CREATE TABLE x(v)") && o->Write("INSERT INTO x VALUES(5)"));
	o->Release();
	db = Open(dir.File("main.db"), {{other, "o"}});
	EXPECT_EQ(Scalar("SELECT v FROM o.x"), "5");
	// DetachAll removes schema o, and AttachAll restores it from the attach list the connection
	// was opened with.
	db->DetachAll();
	EXPECT_EQ(Scalar("SELECT count(*) AS n FROM pragma_database_list WHERE name='o'"), "0");
	db->AttachAll();
	EXPECT_EQ(Scalar("SELECT v FROM o.x"), "5");
}

TEST_F(DatabaseTest, WideReadsConvertTextAndTakeBlobBytesPairwise)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(s TEXT, b BLOB, n INTEGER, r REAL)"));
	IQuery* insert = db->Prepare("INSERT INTO t VALUES(?, ?, ?, ?)", false);
	// The UTF-8 text below must come back as the UTF-16 string checked after the read, including a
	// character outside the basic plane.
	insert->Bind(std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
	const char blob[] = {'\x01', '\x02', '\x03'};
	insert->Bind(blob, 3);
	insert->Bind(-12);
	insert->Bind(2.5);
	ASSERT_TRUE(insert->Write());
	db->ReleaseQuery(insert);

	std::vector<WStrMap> rows = db->Read("SELECT s, b, n, r FROM t");
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0].at(u"s"), u"Gr\u00FC\u00DFe \u20AC \U0001F600");
	// Blob bytes are paired into char16_t with the second byte high: 0x01 and 0x02 make 0x0201.
	// The odd last byte 0x03 stands alone as 0x0003.
	EXPECT_EQ(rows[0].at(u"b"), (std::u16string{char16_t(0x0201), char16_t(0x0003)}));
	EXPECT_EQ(rows[0].at(u"n"), u"-12");
	EXPECT_EQ(rows[0].at(u"r"), u"2.5");

	// A narrow read returns the blob's raw bytes. The query is prepared with true and freed by
	// ReleaseOwnedQueries below.
	std::vector<StrMap> narrow = db->Prepare("SELECT b FROM t", true)->ReadN(nullptr);
	EXPECT_EQ(narrow.at(0).at("b"), std::string("\x01\x02\x03", 3));
	db->ReleaseOwnedQueries();
}

TEST_F(DatabaseTest, EveryBindFillsTheNextParameterAndAnExtraOneIsLogged)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(a, b)"));
	const std::string sql = "INSERT INTO t VALUES(?, ?)";
	IQuery* q = db->Prepare(sql, true);
	LogCapture log;
	q->Bind(1);
	q->Bind(2);
	// The statement has two parameters, so this third bind fails and is logged once. The write
	// below still runs with 1 and 2.
	q->Bind(3);
	EXPECT_TRUE(log.Has("Error binding int to Query  Stmt: [" + sql + "]", LL_ERROR));
	EXPECT_EQ(log.Count("Error binding "), 1);
	ASSERT_TRUE(q->Write());
	// After Reset, binding starts again at the first parameter.
	q->Reset();
	q->Bind(std::u16string(u"wide"));
	// A null blob pointer binds SQL NULL, which typeof reports as null.
	q->Bind(nullptr, 0);
	ASSERT_TRUE(q->Write());
	EXPECT_EQ(log.Count("Error binding "), 1);
	std::vector<StrMap> rows = db->ReadN("SELECT a, typeof(b) AS tb FROM t ORDER BY rowid");
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[0].at("a"), "1");
	EXPECT_EQ(rows[1].at("a"), "wide");
	EXPECT_EQ(rows[1].at("tb"), "null");
}

TEST_F(DatabaseTest, BindMessagesNameTheKindOfValue)
{
	// SELECT 1 has no parameters, so every bind below fails, and its message names the kind it
	// bound as. Unsigned int and both 64-bit types bind as int64, both string types bind as text,
	// and pointer plus length binds as a blob.
	IQuery* q = db->Prepare("SELECT 1", true);
	LogCapture log;
	q->Bind("x", 1);
	q->Bind(uint64_t(1));
	q->Bind(int64_t(1));
	q->Bind(1.0);
	q->Bind(1);
	q->Bind(1u);
	q->Bind(std::u16string(u"x"));
	q->Bind(std::string("x"));
	std::vector<std::string> kinds;
	for (const LogRingEntry& e : log.Lines())
		kinds.push_back(e.message.substr(0, e.message.find(" to Query")));
	EXPECT_EQ(kinds, (std::vector<std::string>{"Error binding blob", "Error binding int64", "Error binding int64",
		"Error binding double", "Error binding int", "Error binding int64", "Error binding text",
		"Error binding text"}));
}

TEST_F(DatabaseTest, UnsignedValuesStayPositiveAndNegativeIntsStayNegative)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v INTEGER)"));
	IQuery* q = db->Prepare("INSERT INTO t VALUES(?)", true);
	struct
	{
		void (*bind)(IQuery*);
		const char* stored;
	} cases[] = {
		{[](IQuery* x) { x->Bind(UINT_MAX); }, "4294967295"},
		{[](IQuery* x) { x->Bind(-1); }, "-1"},
		{[](IQuery* x) { x->Bind(INT64_MIN); }, "-9223372036854775808"},
		{[](IQuery* x) { x->Bind(UINT64_MAX); }, "-1"},
		{[](IQuery* x) { x->Bind(uint64_t(1) << 40); }, "1099511627776"},
	};
	for (const auto& c : cases)
	{
		// The table is emptied so that Scalar reads only this case's row. Reset makes the bind
		// fill the single parameter again.
		ASSERT_TRUE(db->Write("DELETE FROM t"));
		q->Reset();
		c.bind(q);
		ASSERT_TRUE(q->Write());
		EXPECT_EQ(Scalar("SELECT v FROM t"), c.stored);
	}
}

TEST_F(DatabaseTest, AStatementOfOnlyWhiteSpaceFailsToRunAndReadsNoRows)
{
	// A statement of only white space still prepares to a non-null query.
	IQuery* q = db->Prepare("   \n ", true);
	ASSERT_NE(q, nullptr);
	LogCapture log;
	// Running it fails with one execute error, and every read form returns no rows.
	EXPECT_FALSE(q->Write());
	EXPECT_EQ(log.Count("Error in CQuery::Execute - ", LL_ERROR), 1);
	EXPECT_TRUE(q->ReadN(nullptr).empty());
	EXPECT_TRUE(q->Read(nullptr).empty());
	WStrMap row;
	EXPECT_FALSE(q->OpenCursor()->Next(row));
}

TEST_F(DatabaseTest, CursorReadsRowByRowAndEndsWithoutAnError)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v)"));
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(1),(2),(3)"));
	IQuery* q = db->Prepare("SELECT v FROM t ORDER BY v", false);
	IDatabaseCursor* cursor = q->OpenCursor();
	// Opening a cursor a second time returns the same cursor.
	EXPECT_EQ(q->OpenCursor(), cursor);
	WStrMap row{{u"stale", u"x"}};
	std::u16string seen;
	while (cursor->Next(row))
		seen += row.at(u"v");
	EXPECT_EQ(seen, u"123");
	// Next clears the row before filling it. The stale key is gone after the first call, and the
	// row is left empty when the rows run out.
	EXPECT_TRUE(row.empty());
	// Running out of rows is not an error.
	EXPECT_FALSE(cursor->HasError());
	db->ReleaseQuery(q);
}

TEST_F(DatabaseTest, ReadWithATimeOutIntReportsACompleteRead)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v)"));
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(1)"));
	IQuery* q = db->Prepare("SELECT v FROM t", true);
	int timeout = 500;
	EXPECT_EQ(q->ReadN(&timeout).size(), 1u);
	// A read that completes sets the pointed-to timeout to 0.
	EXPECT_EQ(timeout, 0);
}

TEST_F(DatabaseTest, AStatementBlockedByItsOwnConnectionFailsInsteadOfSpinning)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v)"));
	ASSERT_TRUE(db->Write("INSERT INTO t VALUES(1),(2)"));
	IQuery* reading = db->Prepare("SELECT v FROM t", false);
	WStrMap row;
	// The cursor stops after one of the two rows, so the SELECT is still active on the connection.
	ASSERT_TRUE(reading->OpenCursor()->Next(row));
	LogCapture log;
	// The DROP is blocked by this connection's own open read. It fails at once with one "table is
	// locked" line, and the test ends rather than hanging in a retry.
	EXPECT_FALSE(db->Write("DROP TABLE t"));
	EXPECT_EQ(log.Count("Error in CQuery::Execute - database table is locked", LL_ERROR), 1);
	db->ReleaseQuery(reading);
	// Once the reading query is released, the same DROP succeeds.
	EXPECT_TRUE(db->Write("DROP TABLE t"));
}

TEST_F(DatabaseTest, ACorruptFileRaisesTheCorruptionBitAndKeepsAnswering)
{
	ASSERT_TRUE(db->Write("CREATE TABLE t(v TEXT)"));
	IQuery* insert = db->Prepare("INSERT INTO t VALUES(?)", true);
	ASSERT_TRUE(db->BeginImmediateTransaction());
	// 2000 rows of 100 bytes in one transaction make the file larger than the three 4096-byte
	// pages asserted below.
	for (int i = 0; i < 2000; ++i)
	{
		insert->Reset();
		insert->Bind(std::string(100, 'a' + i % 26));
		insert->Write();
	}
	db->EndTransaction();
	db->Release();
	db = nullptr;
	{
		// Garbage over the pages after the schema page.
		std::string bytes = ReadFileText(dir.File("main.db"));
		ASSERT_GT(bytes.size(), 3 * 4096u);
		for (size_t i = 2 * 4096; i < bytes.size(); ++i)
			bytes[i] = static_cast<char>(i * 7);
		WriteFileText(dir.File("main.db"), bytes);
	}
	// The fail bits are cleared before opening so that the check below sees only what this read
	// raises. They are cleared again at the end so later tests start clear.
	Server().ClearFailBits(3);
	db = Open(dir.File("main.db"));
	ASSERT_NE(db, nullptr);
	std::vector<StrMap> rows = db->Prepare("SELECT count(*) AS n, max(v) FROM t", true)->ReadN(nullptr);
	// Reading the damaged pages yields no rows and sets FailBit_DatabaseCorrupted on the server.
	EXPECT_TRUE(rows.empty());
	EXPECT_EQ(Server().GetFailBits() & FailBit_DatabaseCorrupted, size_t(FailBit_DatabaseCorrupted));
	EXPECT_FALSE(db->EndTransaction());  // none was open
	// The connection still answers a statement that reads no table pages.
	EXPECT_EQ(db->ReadN("SELECT 5 AS x").at(0).at("x"), "5");
	Server().ClearFailBits(3);
}
}  // namespace
