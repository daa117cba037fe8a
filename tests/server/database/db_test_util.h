// Shared by the database tests: one server object per test binary (the log
// ring captures every line, standard output stays quiet) and a raw SQLite
// connection for holding locks from outside.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/database/retry_policy.h"
#include "tests/support/test_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/waitless_clock.h"

namespace dbtest
{
// The process's server object; standard output stays quiet.
inline Quenlix& Server()
{
	return test_support::ProcessServer(20000, 3);
}

// The clock of the binary's retry policy: its pauses (a refused unlock
// wait's, the end of a transaction's) take no real time, and a test reads how
// long they were.
inline test_support::WaitlessClock& RetryClock()
{
	static test_support::WaitlessClock* clock = new test_support::WaitlessClock;
	return *clock;
}

// The retry policy of the binary's connections, made with that server and,
// like it, kept to the end.
inline RetryPolicy& Retry()
{
	static RetryPolicy* policy = new RetryPolicy(Server(), RetryClock());
	return *policy;
}

// Log lines of that server written after construction.
class LogCapture : public test_support::LogCapture
{
public:
	LogCapture() : test_support::LogCapture(Server()) {}
};

// A connection outside the system, for locks the tests hold from "elsewhere".
class RawConnection
{
public:
	explicit RawConnection(const std::string& file)
	{
		sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
	}
	~RawConnection() { sqlite3_close_v2(db_); }
	int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
	sqlite3* Handle() { return db_; }

private:
	sqlite3* db_ = nullptr;
};

}  // namespace dbtest
