// The dump against the sqlite3 command-line tool's own ".dump".
#include <filesystem>

#include "db_test_util.h"
#include "tests/support/file_text.h"
#include "tests/support/open_database.h"
#include "tests/support/run_command.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"

using dbtest::Server;

namespace
{
// Opens the file through the binary's one server and retry policy, the same way the other database
// tests do.
CDatabase* Open(const std::string& file)
{
	return test_support::OpenNeededDatabase(Server(), dbtest::Retry(), file);
}

// Only the tool's standard output is kept; the tests treat an empty result as the sqlite3 tool
// being absent.
std::string ShellDump(const std::string& file)
{
	return RunCommand({"sqlite3", file, ".dump"}).output;
}

// Every schema object and value type the dump writes differently.
const char* const kSchemaAndRows[] = {
	"CREATE TABLE plain(id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, r REAL, s TEXT, b BLOB, n)",
	"INSERT INTO plain(i, r, s, b, n) VALUES(42, 3.5, 'plain', x'00ff10', NULL)",
	"INSERT INTO plain(i, r, s, b, n) VALUES(-9223372036854775808, 1e300, 'it''s', x'', 'untyped')",
	"INSERT INTO plain(i, r, s, b, n) VALUES(9223372036854775807, 0.1, 'two\nlines', NULL, 12)",
	"INSERT INTO plain(i, r, s, b, n) VALUES(0, 100.0, 'cr\r\nlf and \\n already', NULL, 1.25)",
	"INSERT INTO plain(i, r, s, b, n) VALUES(1, 1.5e-7, 'only\rcr', NULL, x'41')",
	"INSERT INTO plain(i, r, s, b, n) VALUES(2, 9.3e18, 'Gr\xC3\xBC\xC3\x9F\x65 \xE2\x9C\x93', NULL, '')",
	"INSERT INTO plain(i, r, s, b, n) VALUES(3, -0.0, '\\n and \\012 both\n', NULL, -7)",
	"INSERT INTO plain(i, r, s, b, n) VALUES(4, 1e999, 'x', NULL, -1e999)",
	"INSERT INTO plain(i, r, s, b, n) VALUES(5, -123456789.125, '', NULL, 2e-320)",
	"DELETE FROM plain WHERE id = 3",
	"CREATE TABLE \"odd name\"(\"col one\" TEXT, \"select\" INT, [x\"y] TEXT, _ok INT)",
	"INSERT INTO \"odd name\" VALUES('a', 1, 'b', 2)",
	"CREATE TABLE 'single'(v)",
	"INSERT INTO 'single' VALUES('s')",
	"CREATE TABLE \"order\"(\"group\", value)",
	"INSERT INTO \"order\" VALUES('g', 3)",
	"CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID",
	"INSERT INTO kv VALUES('b', 2), ('a', 1)",
	"CREATE TABLE commented(x INT /* inline */, y -- to the end\n)",
	"INSERT INTO commented VALUES(1, 2)",
	"CREATE TABLE empty_table(x)",
	"CREATE INDEX plain_s ON plain(s)",
	"CREATE UNIQUE INDEX kv_v ON kv(v)",
	"CREATE VIEW plain_view AS SELECT i, s FROM plain -- trailing comment",
	"CREATE VIEW \"odd view\" AS SELECT * FROM \"odd name\"",
	"CREATE TRIGGER kv_after AFTER INSERT ON kv BEGIN UPDATE plain SET i = i + 1 WHERE id = 1; END",
	"CREATE TRIGGER plain_del AFTER DELETE ON plain BEGIN -- a comment\n SELECT 1; END",
	"CREATE TABLE gen(a INT, b INT GENERATED ALWAYS AS (a * 2) VIRTUAL, c AS (a + 1) STORED)",
	"INSERT INTO gen(a) VALUES(5)",
	"CREATE TABLE \"it\"\"s\"(\"q\"\"col\" TEXT)",
	"INSERT INTO \"it\"\"s\" VALUES('a' || char(0) || 'b')",
	"CREATE TABLE [9lives](v)",
	"INSERT INTO [9lives] VALUES(zeroblob(3))",
	"CREATE VIRTUAL TABLE notes USING fts5(body)",
	"INSERT INTO notes VALUES('full text')",
	"ANALYZE",
};

// Builds the source database from every statement above, dumps it with our code, and compares the
// result with the shell's own dump of the same file, byte for byte.
TEST(SqlDumpTest, DumpIsByteIdenticalToTheShellsAndReloads)
{
	// Creates the process's server first, so its log ring exists before any database work starts.
	Server();
	TempFolder dir;
	const std::string file = dir.File("source.db");
	CDatabase* db = Open(file);
	// The statements run in order: deleting id 3 leaves a gap in the AUTOINCREMENT ids, and
	// ANALYZE at the end makes SQLite add its statistics table, which the dump must also write.
	for (const char* sql : kSchemaAndRows)
		ASSERT_TRUE(db->Write(sql)) << sql;

	const std::string ours = dir.File("ours.sql");
	ASSERT_TRUE(db->DumpToFile(ours));
	db->Release();

	const std::string shell = ShellDump(file);
	ASSERT_FALSE(shell.empty()) << "the sqlite3 tool is missing";
	const std::string text = ReadFileText(ours);
	// Any difference in quoting, number formatting or object order fails here.
	EXPECT_EQ(text, shell);

	// Loading our dump with the shell recreates the same content.
	const std::string copy = dir.File("copy.db");
	// The path is single-quoted inside the dot-command, so a folder name with spaces stays one
	// argument.
	RunCommand({"sqlite3", copy, ".read '" + ours + "'"});
	// The round trip is judged by the tool's dump of both files, not by our own output.
	EXPECT_EQ(ShellDump(copy), shell);
}

TEST(SqlDumpTest, EmptyDatabaseAndSequenceTable)
{
	Server();
	TempFolder dir;
	const std::string file = dir.File("empty.db");
	CDatabase* db = Open(file);
	ASSERT_TRUE(db->DumpToFile(dir.File("empty.sql")));
	// An empty database dumps to the three framing lines alone.
	EXPECT_EQ(ReadFileText(dir.File("empty.sql")), "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCOMMIT;\n");

	ASSERT_TRUE(db->Write("CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, v)"));
	ASSERT_TRUE(db->Write("INSERT INTO seq(v) VALUES('a')"));
	ASSERT_TRUE(db->DumpToFile(dir.File("seq.sql")));
	db->Release();
	const std::string text = ReadFileText(dir.File("seq.sql"));
	EXPECT_EQ(text, ShellDump(file));
	// After one AUTOINCREMENT insert, sqlite_sequence holds ('seq',1); the dump clears that table
	// and refills it just before COMMIT.
	EXPECT_NE(text.find("DELETE FROM sqlite_sequence;\nINSERT INTO sqlite_sequence VALUES('seq',1);\nCOMMIT;\n"),
		std::string::npos);
}

// A damaged schema (rows written by hand under writable_schema) is dumped as
// the shell dumps it, without a crash.
TEST(SqlDumpTest, SchemaRowsWithoutNameOrTypeAreSkippedAsTheShellDoes)
{
	Server();
	TempFolder dir;
	const std::string file = dir.File("damaged.db");
	// The shell writes the damaged rows under writable_schema: the first has no name, the second
	// no type.
	RunCommand({"sqlite3", file,
		"CREATE TABLE kept(v); INSERT INTO kept VALUES(1); PRAGMA writable_schema=ON;"
		" INSERT INTO sqlite_master VALUES('table', NULL, 'x', 0, 'CREATE TABLE x(a)');"
		" INSERT INTO sqlite_master VALUES(NULL, 'y', 'y', 0, 'CREATE INDEX y ON kept(v)');"});
	const std::string shell = ShellDump(file);
	// Checks that the shell still dumps the intact table, so the comparison below is made against
	// a real dump.
	ASSERT_NE(shell.find("INSERT INTO kept VALUES(1);"), std::string::npos) << shell;
	CDatabase* db = Open(file);
	ASSERT_TRUE(db->DumpToFile(dir.File("damaged.sql")));
	db->Release();
	// Our dump has to skip the same two rows and keep the rest byte for byte.
	EXPECT_EQ(ReadFileText(dir.File("damaged.sql")), shell);
}

// Our own dump of each database above, imported into a new file through
// ImportSqlFile, gives the same database again.
TEST(SqlDumpTest, OurDumpImportsBackIntoTheSameDatabase)
{
	Server();
	TempFolder dir;
	// Each case name also names its source, dump and copy files. The trigger_bodies case puts
	// semicolons inside string literals, a CASE expression and a view, which the import has to
	// tell apart from statement ends.
	struct
	{
		const char* name;
		std::vector<std::string> statements;
	} cases[] = {
		{"every_kind", std::vector<std::string>(std::begin(kSchemaAndRows), std::end(kSchemaAndRows))},
		{"empty", {}},
		{"sequence", {"CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, v)", "INSERT INTO seq(v) VALUES('a')"}},
		{"trigger_bodies",
			{"CREATE TABLE a(v TEXT)", "CREATE TABLE b(v TEXT)",
				"CREATE TRIGGER a_in AFTER INSERT ON a BEGIN INSERT INTO b VALUES('x;y'); "
				"INSERT INTO b VALUES(CASE new.v WHEN ';' THEN 'end;' ELSE new.v END); END",
				"CREATE VIEW ab AS SELECT a.v || ';' AS v FROM a JOIN b ON a.v = b.v",
				"INSERT INTO a VALUES(';')", "INSERT INTO a VALUES(x'00'), (randomblob(5000))"}},
	};
	for (const auto& c : cases)
	{
		// Tags every failure below with the case that produced it.
		SCOPED_TRACE(c.name);
		const std::string source = dir.File(std::string(c.name) + ".db");
		CDatabase* db = Open(source);
		for (const std::string& sql : c.statements)
			ASSERT_TRUE(db->Write(sql)) << sql;
		const std::string dump = dir.File(std::string(c.name) + ".sql");
		ASSERT_TRUE(db->DumpToFile(dump));
		db->Release();

		const std::string copy = dir.File(std::string(c.name) + "-copy.db");
		CDatabase* target = Open(copy);
		// Beyond succeeding, the import must leave the connection in autocommit. A nonzero
		// sqlite3_get_autocommit means the dump's BEGIN TRANSACTION was closed and no transaction
		// stays open.
		EXPECT_TRUE(target->ImportSqlFile(dump));
		EXPECT_NE(0, sqlite3_get_autocommit(target->Handle()));
		target->Release();
		// The expected text comes from the source file through the shell, so a wrong dump and a
		// wrong import both show up as a mismatch.
		const std::string expected = ShellDump(source);
		ASSERT_FALSE(expected.empty()) << "the sqlite3 tool is missing";
		EXPECT_EQ(ShellDump(copy), expected);
	}
}

TEST(SqlDumpTest, AFileThatCannotBeCreatedGivesFalse)
{
	Server();
	TempFolder dir;
	CDatabase* db = Open(dir.File("x.db"));
	// The parent folders do not exist, so the output file cannot be opened, and the call has to
	// report this with false.
	EXPECT_FALSE(db->DumpToFile(dir.File("no/such/dir/x.sql")));
	db->Release();
}
}  // namespace
