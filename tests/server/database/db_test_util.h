// Shared by the database tests: one server object per test binary (the log
// ring captures every line, standard output stays quiet), a temporary folder
// per test, and a raw SQLite connection for holding locks from outside.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/interface/LogRingEntry.h"
#include "server/quenlix.h"
#include "tests/support/temp_folder.h"

namespace dbtest
{
inline Quenlix& Server()
{
	static Quenlix* server = [] {
		Quenlix* s = new Quenlix;
		SetTheServer(s);
		s->SetLogRingSize(20000);
		s->SetLogLevel(3);  // quiet: the ring still keeps every line
		return s;
	}();
	return *server;
}

// Log lines written after construction.
class LogCapture
{
public:
	LogCapture() : mark_(LastId()) {}

	std::vector<LogRingEntry> Lines() const
	{
		std::vector<LogRingEntry> out;
		for (const LogRingEntry& e : Server().GetLogRingEntries(static_cast<size_t>(-1)))
		{
			if (e.id > mark_)
				out.push_back(e);
		}
		return out;
	}
	// Lines that start with prefix, at the level (any level when level is 99).
	int Count(const std::string& prefix, int level = 99) const
	{
		int n = 0;
		for (const LogRingEntry& e : Lines())
		{
			if (e.message.compare(0, prefix.size(), prefix) == 0 && (level == 99 || e.level == level))
				++n;
		}
		return n;
	}
	bool Has(const std::string& message, int level) const
	{
		for (const LogRingEntry& e : Lines())
		{
			if (e.message == message && e.level == level)
				return true;
		}
		return false;
	}

private:
	static int64_t LastId()
	{
		int64_t last = -1;
		for (const LogRingEntry& e : Server().GetLogRingEntries(static_cast<size_t>(-1)))
			last = std::max(last, e.id);
		return last;
	}
	int64_t mark_;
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

inline std::string ReadFile(const std::string& path)
{
	std::string out;
	if (FILE* f = std::fopen(path.c_str(), "rb"))
	{
		char buffer[4096];
		size_t n;
		while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
			out.append(buffer, n);
		std::fclose(f);
	}
	return out;
}

inline void WriteFile(const std::string& path, const std::string& data)
{
	if (FILE* f = std::fopen(path.c_str(), "wb"))
	{
		std::fwrite(data.data(), 1, data.size(), f);
		std::fclose(f);
	}
}

// Standard output of a shell command.
inline std::string RunCommand(const std::string& command)
{
	std::string out;
	if (FILE* p = popen(command.c_str(), "r"))
	{
		char buffer[4096];
		size_t n;
		while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
			out.append(buffer, n);
		pclose(p);
	}
	return out;
}
}  // namespace dbtest
