// A connection of the host's SQLite engine on a real file, for the database
// suites. Header only: those suites link the host library.
#pragma once

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"

namespace test_support
{
// The connection of the server under the retry policy (which outlives it),
// owned by the caller (Release()); nullptr when the file or one of the attached
// ones cannot be opened, the connection then released.
inline CDatabase* OpenDatabase(IServer& server, RetryPolicy& retry, const std::string& file,
                               const IDatabaseInt::AttachList& attach = {})
{
	SQLiteFactory factory(server, retry);
	IDatabaseInt* connection = factory.NewConnection();
	if (!connection->Open(file, attach))
	{
		connection->Release();
		return nullptr;
	}
	return static_cast<CDatabase*>(connection);
}

// The same for a file the test needs open: a failure of the running test
// names the file when it cannot be opened.
inline CDatabase* OpenNeededDatabase(IServer& server, RetryPolicy& retry, const std::string& file)
{
	CDatabase* db = OpenDatabase(server, retry, file);
	EXPECT_NE(db, nullptr) << "cannot open " << file;
	return db;
}

// Statements the connection holds prepared now: what a query left open shows
// here.
inline int PreparedStatements(IDatabase* db)
{
	sqlite3* handle = static_cast<CDatabase*>(db)->Handle();
	int n = 0;
	for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s != nullptr; s = sqlite3_next_stmt(handle, s))
		++n;
	return n;
}
}  // namespace test_support
