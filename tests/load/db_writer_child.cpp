// The child of the crash test: opens the database through the database layer
// and commits transactions until it is killed. After each commit it prints
// "committed <seq>" (flushed), so the parent knows which transactions the
// layer reported as committed before the kill.
//   load_db_writer <database file> <first seq>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/database/retry_policy.h"
#include "server/database/sqlite_factory.h"
#include "server/quenlix.h"

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		std::fprintf(stderr, "usage: load_db_writer <database file> <first seq>\n");
		return 2;
	}
	Quenlix* server = new Quenlix;
	server->SetLogLevel(LL_INFO);
	RetryPolicy retry(*server, server->clock());
	SQLiteFactory factory(*server, retry);
	IDatabaseInt* db = factory.NewConnection();
	if (!db->Open(argv[1], {}))
	{
		std::printf("open failed\n");
		return 1;
	}
	db->Write("CREATE TABLE IF NOT EXISTS payload(seq INTEGER PRIMARY KEY, body TEXT NOT NULL)");
	db->Write("CREATE TABLE IF NOT EXISTS receipt(seq INTEGER PRIMARY KEY)");
	std::printf("opened\n");
	std::fflush(stdout);
	const std::string body(2000, 'p');
	for (long seq = std::atol(argv[2]);; ++seq)
	{
		const std::string n = std::to_string(seq);
		if (!db->BeginImmediateTransaction() ||
			!db->Write("INSERT INTO payload(seq, body) VALUES(" + n + ", '" + body + n + "')") ||
			!db->Write("INSERT INTO receipt(seq) VALUES(" + n + ")"))
		{
			std::printf("write failed %ld\n", seq);
			return 1;
		}
		// A failed commit is false and rolled back: only true is committed.
		if (!db->EndTransaction())
		{
			std::printf("commit failed %ld\n", seq);
			return 1;
		}
		std::printf("committed %ld\n", seq);
		std::fflush(stdout);
	}
}
