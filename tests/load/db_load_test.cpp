// The database layer under contention and under a crash: eight writers (and
// two readers) on one file through the retry policy with every write accounted for, and a writer
// process killed with SIGKILL in the middle of its transactions, after which
// the file opens and holds every transaction reported committed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/quenlix.h"
#include "tests/load/load_env.h"
#include "tests/support/child_process.h"
#include "tests/support/open_database.h"
#include "tests/support/test_server.h"

namespace
{
using Clock = std::chrono::steady_clock;

CDatabase* Open(const std::string& file)
{
	IServer& server = test_support::ProcessServer(4096, LL_ERROR);
	static RetryPolicy* retry = new RetryPolicy(server, platform::SystemClock());
	return test_support::OpenDatabase(server, *retry, file);
}

std::string Scalar(CDatabase* db, const std::string& sql)
{
	std::vector<StrMap> rows = db->ReadN(sql);
	return rows.empty() || rows[0].empty() ? "<none>" : rows[0].begin()->second;
}

// What one writer did: the sequence numbers of the rows it was told are written.
struct WriterLog
{
	std::vector<long> written;
	long failed = 0;
	std::string firstFailure;
};

TEST(DatabaseLoad, EightWritersOnOneFileLoseNoWrite)
{
	const int seconds = load_test::Bound("WENDRO_LOAD_DB_SECONDS", 5);
	const int writers = 8;
	TempFolder dir;
	const std::string file = dir.File("contended.db");
	{
		CDatabase* db = Open(file);
		ASSERT_NE(db, nullptr);
		ASSERT_TRUE(db->Write("CREATE TABLE w(writer INTEGER, seq INTEGER, note TEXT, PRIMARY KEY(writer, seq))"));
		db->Release();
	}

	std::vector<WriterLog> logs(writers);
	std::vector<std::thread> threads;
	const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
	for (int w = 0; w < writers; ++w)
	{
		threads.emplace_back([&, w] {
			CDatabase* db = Open(file);
			WriterLog& log = logs[static_cast<size_t>(w)];
			if (db == nullptr)
			{
				log.failed = 1;
				log.firstFailure = "open failed";
				return;
			}
			auto insert = [&](long seq) {
				return db->Write("INSERT INTO w VALUES(" + std::to_string(w) + ", " + std::to_string(seq) + ", 'n;o''te')");
			};
			auto fail = [&](const std::string& what) {
				if (log.failed++ == 0)
					log.firstFailure = what;
			};
			for (long seq = 0; Clock::now() < end; seq += 3)
			{
				if (seq % 2 == 0)
				{
					// One statement on its own.
					if (insert(seq))
						log.written.push_back(seq);
					else
						fail("insert " + std::to_string(seq));
					continue;
				}
				// Two rows in one immediate transaction: both or neither.
				if (!db->BeginImmediateTransaction())
				{
					fail("begin " + std::to_string(seq));
					continue;
				}
				const bool ok = insert(seq) && insert(seq + 1);
				if (!ok)
				{
					db->Write("ROLLBACK");
					fail("transaction " + std::to_string(seq));
				}
				db->EndTransaction();
				if (ok && sqlite3_get_autocommit(db->Handle()) != 0)
				{
					log.written.push_back(seq);
					log.written.push_back(seq + 1);
				}
				else if (ok)
				{
					db->Write("ROLLBACK");
					fail("commit " + std::to_string(seq));
				}
			}
			db->Release();
		});
	}
	// Readers beside them, so commits also meet shared locks.
	std::atomic<long> reads{0};
	for (int r = 0; r < 2; ++r)
	{
		threads.emplace_back([&] {
			CDatabase* db = Open(file);
			if (db == nullptr)
				return;
			while (Clock::now() < end)
			{
				if (!db->Read("SELECT count(*) AS n FROM w").empty())
					++reads;
			}
			db->Release();
		});
	}
	for (std::thread& t : threads)
		t.join();
	EXPECT_GT(reads.load(), 0);

	CDatabase* db = Open(file);
	ASSERT_NE(db, nullptr);
	EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
	size_t total = 0;
	for (int w = 0; w < writers; ++w)
	{
		const WriterLog& log = logs[static_cast<size_t>(w)];
		EXPECT_EQ(log.failed, 0) << "writer " << w << ": " << log.firstFailure;
		EXPECT_GT(log.written.size(), 0u) << "writer " << w << " never got to write";
		std::set<long> stored;
		for (const StrMap& row : db->ReadN("SELECT seq FROM w WHERE writer = " + std::to_string(w)))
			stored.insert(std::atol(row.at("seq").c_str()));
		EXPECT_EQ(stored, std::set<long>(log.written.begin(), log.written.end())) << "writer " << w;
		total += log.written.size();
	}
	EXPECT_EQ(Scalar(db, "SELECT count(*) FROM w"), std::to_string(total));
	db->Release();
	std::cout << "database: " << writers << " writers for " << seconds << " s: " << total
			  << " rows written, every one stored (" << reads << " reads beside them)\n";
}

// The last "committed <n>" line of the child's output, -1 when none.
long LastCommitted(const std::string& output)
{
	long last = -1;
	std::istringstream in(output);
	std::string line;
	while (std::getline(in, line))
	{
		if (line.compare(0, 10, "committed ") == 0 && !in.eof())  // a whole line only
			last = std::atol(line.c_str() + 10);
	}
	return last;
}

TEST(DatabaseLoad, WriterKilledMidTransactionLeavesEveryCommittedTransaction)
{
	const int rounds = load_test::Bound("WENDRO_LOAD_KILL_ROUNDS", 4);
	TempFolder dir;
	const std::string file = dir.File("killed.db");
	long next = 1;
	long totalCommitted = 0;
	for (int round = 0; round < rounds; ++round)
	{
		ChildProcess child;
		ChildOptions o;
		o.program = WENDRO_DB_WRITER;
		o.argv = {"load_db_writer", file, std::to_string(next)};
		o.outputFile = dir.File("writer" + std::to_string(round) + ".out");
		ASSERT_TRUE(child.Start(o));
		ASSERT_TRUE(child.WaitForOutput("opened", 10000)) << child.Output();
		// Let it commit for a while, with the kill landing at a different point each round.
		ASSERT_TRUE(child.WaitForOutput("committed " + std::to_string(next + 20), 20000)) << child.Output();
		std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
		child.Kill();
		const std::string output = child.Output();
		EXPECT_EQ(output.find("failed"), std::string::npos) << output;
		const long committed = LastCommitted(output);
		ASSERT_GE(committed, next + 20);

		CDatabase* db = Open(file);
		ASSERT_NE(db, nullptr) << "round " << round;
		EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
		// Every committed transaction is there whole; at most the one that was
		// committing when the kill came is there beyond them.
		EXPECT_EQ(Scalar(db, "SELECT count(*) FROM receipt WHERE seq <= " + std::to_string(committed)),
			std::to_string(committed));
		EXPECT_EQ(Scalar(db, "SELECT count(*) FROM payload WHERE seq <= " + std::to_string(committed)),
			std::to_string(committed));
		const long stored = std::atol(Scalar(db, "SELECT max(seq) FROM receipt").c_str());
		EXPECT_LE(stored, committed + 1);
		EXPECT_EQ(Scalar(db, "SELECT count(*) FROM payload"), Scalar(db, "SELECT count(*) FROM receipt"));
		EXPECT_EQ(Scalar(db, "SELECT count(*) FROM payload p JOIN receipt r ON p.seq = r.seq"),
			Scalar(db, "SELECT count(*) FROM receipt"));
		db->Release();
		totalCommitted = committed;
		next = stored + 1;
	}
	std::cout << "database: writer killed " << rounds << " times, " << totalCommitted
			  << " committed transactions all present\n";
}
}  // namespace
