// Arbitrary import files through IDatabase::ImportSqlFile. The connection is a
// CDatabase whose Write records the statements instead of running them, so
// the splitting alone is under test (no SQL is run). Checked against the
// splitting rule, read the slow way: a statement ends at the first ";" at which
// sqlite3_complete holds for the text since the last end, ";" included; one
// that SQLite finds empty (white space and comments) is not run; the text
// after the last end is not run; the import stops at the first statement that
// fails. SQL text holds no NUL bytes, so the input's NULs become blanks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"
#include "server/quenlix.h"
#include "tests/support/test_server.h"

namespace
{
void Check(bool condition)
{
	if (!condition)
		std::abort();
}

RetryPolicy& ProcessRetryPolicy()
{
	static RetryPolicy* policy = new RetryPolicy(test_support::ProcessServer(), platform::SystemClock());
	return *policy;
}

class RecordingDatabase : public CDatabase
{
public:
	RecordingDatabase() : CDatabase(test_support::ProcessServer(), ProcessRetryPolicy()) {}
	bool Write(std::string sql) override
	{
		statements.push_back(sql);
		return static_cast<long>(statements.size()) != failAt;
	}
	std::vector<std::string> statements;
	long failAt = -1;  // 1-based number of the statement that fails
};

sqlite3* g_parser = nullptr;  // prepares only, to tell empty statements

bool IsEmptyStatement(const std::string& statement)
{
	sqlite3_stmt* stmt = nullptr;
	const int rc = sqlite3_prepare_v2(g_parser, statement.c_str(), -1, &stmt, nullptr);
	sqlite3_finalize(stmt);
	return rc == SQLITE_OK && stmt == nullptr;
}

std::vector<std::string> Split(const std::string& text)
{
	std::vector<std::string> out;
	std::string statement;
	for (char c : text)
	{
		statement += c;
		if (c == ';' && sqlite3_complete(statement.c_str()))
		{
			if (!IsEmptyStatement(statement))
				out.push_back(statement);
			statement.clear();
		}
	}
	return out;
}

std::string ImportFile()
{
	static const std::string path = [] {
		const char* dir = std::getenv("TMPDIR");
		return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/wendro-sql-import-fuzz-" +
			std::to_string(::getpid()) + ".sql";
	}();
	return path;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	test_support::ProcessServer(16, LL_ERROR + 1);  // nothing on standard output
	sqlite3_open(":memory:", &g_parser);
	ImportFile();  // made before the handler is registered, so it outlives it
	std::atexit([] { std::remove(ImportFile().c_str()); });
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte picks the statement that fails (0: none).
	const long failAt = data[0] % 8;
	std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	for (char& c : text)
		if (c == '\0')
			c = ' ';
	if (FILE* f = std::fopen(ImportFile().c_str(), "wb"))
	{
		std::fwrite(text.data(), 1, text.size(), f);
		std::fclose(f);
	}
	RecordingDatabase db;
	db.Open(":memory:", {});
	db.statements.clear();  // the pragmas of the open
	db.failAt = failAt == 0 ? -1 : failAt;
	const bool ok = db.ImportSqlFile(ImportFile());

	std::vector<std::string> expected = Split(text);
	const bool fails = failAt != 0 && static_cast<long>(expected.size()) >= failAt;
	if (fails)
		expected.resize(static_cast<size_t>(failAt));
	Check(ok == !fails);
	Check(db.statements == expected);
	return 0;
}
