// IQuery against the raw sqlite3 C API doing the same work on the same kind of
// connection (synchronous=NORMAL, foreign keys on, 10 s busy time-out).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/interface/IQuery.h"
#include "server/quenlix.h"

namespace
{
// Rows written per insert iteration; also the id range 0..kRows-1 of the filled select file and
// the item count reported per iteration.
const int kRows = 100000;

// Built on first use and never deleted, so one server outlives every benchmark that uses it.
Quenlix& Server()
{
	static Quenlix* server = new Quenlix;
	return *server;
}

// The run's own folder; main removes it with everything in it.
std::string& Folder()
{
	// Empty until main stores the mkdtemp folder; every NewFile call must come after that.
	static std::string dir;
	return dir;
}

std::string NewFile(const char* name)
{
	const std::string file = Folder() + "/" + name;
	// Deleting any earlier file gives each iteration an empty database, which kCreate needs
	// because it has no IF NOT EXISTS.
	std::filesystem::remove(file);
	return file;
}

CDatabase* OpenWrapped(const std::string& file)
{
	// One policy for the whole run, shared by every factory made below.
	static RetryPolicy* retry = new RetryPolicy(Server(), platform::SystemClock());
	SQLiteFactory factory(Server(), *retry);
	IDatabaseInt* db = factory.NewConnection();
	db->Open(file, {});
	// The cast relies on the factory's connection being a CDatabase, whose Write, Prepare and
	// transaction calls the benchmarks use.
	return static_cast<CDatabase*>(db);
}

sqlite3* OpenRaw(const std::string& file)
{
	sqlite3* db = nullptr;
	sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
	sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
	sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
	sqlite3_busy_timeout(db, 10000);
	return db;
}

const char* const kCreate = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)";
const char* const kInsert = "INSERT INTO t(id, v) VALUES(?, ?)";
const char* const kSelect = "SELECT v FROM t WHERE id=?";
// Exactly 30 bytes, bound as the text column of every row.
const std::string kValue = "a value of some thirty bytes..";

void BM_Insert_IQuery(benchmark::State& state)
{
	for (auto _ : state)
	{
		// File creation, open and table creation are left out, so the timed part is transaction,
		// prepare, 100000 inserts and commit.
		state.PauseTiming();
		CDatabase* db = OpenWrapped(NewFile("insert_wrapped.db"));
		db->Write(kCreate);
		state.ResumeTiming();
		db->BeginImmediateTransaction();
		IQuery* q = db->Prepare(kInsert, false);
		for (int i = 0; i < kRows; ++i)
		{
			q->Reset();
			q->Bind(i);
			q->Bind(kValue);
			// Any failed insert aborts the run rather than reporting a time for partial work.
			if (!q->Write())
				std::abort();
		}
		db->ReleaseQuery(q);
		db->EndTransaction();
		// Closing is left out of the timing, as in the raw version.
		state.PauseTiming();
		db->Release();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Insert_Raw(benchmark::State& state)
{
	for (auto _ : state)
	{
		state.PauseTiming();
		sqlite3* db = OpenRaw(NewFile("insert_raw.db"));
		sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
		state.ResumeTiming();
		// One immediate transaction around all rows, matching BeginImmediateTransaction, so each
		// row does not pay for its own commit.
		sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
		sqlite3_stmt* stmt = nullptr;
		sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
		for (int i = 0; i < kRows; ++i)
		{
			sqlite3_reset(stmt);
			sqlite3_bind_int64(stmt, 1, i);
			// SQLITE_TRANSIENT makes SQLite copy the text, so both versions pay for copying the
			// value.
			sqlite3_bind_text(stmt, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_TRANSIENT);
			// An INSERT step finishes with SQLITE_DONE; anything else aborts.
			if (sqlite3_step(stmt) != SQLITE_DONE)
				std::abort();
		}
		sqlite3_finalize(stmt);
		sqlite3_exec(db, "END;", nullptr, nullptr, nullptr);
		state.PauseTiming();
		sqlite3_close(db);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * kRows);
}

// One filled file shared by both select benchmarks.
const std::string& FilledFile()
{
	// The lambda runs once, on the first call from either select benchmark, so both read the same
	// 100000 rows whichever runs first.
	static std::string file = [] {
		std::string f = NewFile("select.db");
		sqlite3* db = OpenRaw(f);
		sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
		sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
		sqlite3_stmt* stmt = nullptr;
		sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
		for (int i = 0; i < kRows; ++i)
		{
			sqlite3_reset(stmt);
			sqlite3_bind_int64(stmt, 1, i);
			sqlite3_bind_text(stmt, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_TRANSIENT);
			sqlite3_step(stmt);
		}
		sqlite3_finalize(stmt);
		sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
		sqlite3_close(db);
		return f;
	}();
	return file;
}

void BM_PointSelect_IQuery(benchmark::State& state)
{
	// Connection and statement are set up outside the loop, so only the lookups are timed.
	CDatabase* db = OpenWrapped(FilledFile());
	IQuery* q = db->Prepare(kSelect, false);
	size_t bytes = 0;
	for (auto _ : state)
	{
		for (int i = 0; i < kRows; ++i)
		{
			q->Reset();
			// 7919 has no factor 2 or 5, so each pass hits every id once in scattered order: i=1
			// gives 7919, i=13 gives 102947 % 100000 = 2947. The largest product, 99999*7919,
			// still fits in an int.
			q->Bind((i * 7919) % kRows);
			std::vector<StrMap> rows = q->ReadN(nullptr);
			// rows[0] exists because every id 0..kRows-1 was inserted; its first entry holds the v
			// column.
			bytes += rows[0].begin()->second.size();
		}
	}
	// Keeps the summed sizes alive so the reads cannot be optimised away.
	benchmark::DoNotOptimize(bytes);
	db->ReleaseQuery(q);
	db->Release();
	state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PointSelect_Raw(benchmark::State& state)
{
	sqlite3* db = OpenRaw(FilledFile());
	sqlite3_stmt* stmt = nullptr;
	sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
	size_t bytes = 0;
	for (auto _ : state)
	{
		for (int i = 0; i < kRows; ++i)
		{
			sqlite3_reset(stmt);
			sqlite3_bind_int64(stmt, 1, (i * 7919) % kRows);
			// id is the primary key, so this loop sees at most one row.
			while (sqlite3_step(stmt) == SQLITE_ROW)
			{
				// The same value copied out as the wrapper does.
				std::string value(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
					static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
				bytes += value.size();
			}
		}
	}
	benchmark::DoNotOptimize(bytes);
	sqlite3_finalize(stmt);
	sqlite3_close(db);
	state.SetItemsProcessed(state.iterations() * kRows);
}
}  // namespace

// Each benchmark runs for at least 2 s and reports milliseconds.
BENCHMARK(BM_Insert_IQuery)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Insert_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PointSelect_IQuery)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PointSelect_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
	std::string pattern = (std::filesystem::temp_directory_path() / "wendro-db-bench-XXXXXX").string();
	if (mkdtemp(&pattern[0]) == nullptr)
	{
		std::perror("database_bench: no temporary folder");
		return 1;
	}
	Folder() = pattern;
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
	{
		std::filesystem::remove_all(Folder());
		return 1;
	}
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	std::error_code ignored;
	std::filesystem::remove_all(Folder(), ignored);
	return 0;
}
