// CDatabase: one connection to one SQLite database file. Made by SQLiteFactory,
// opened once with Open, then used by one thread only (the one the registry
// made it for). Every statement goes through the retry policy it was made with
// (retry_policy.h). Logs, fail bits, files, sleeps and locks come from the
// server it was made with; both must outlive it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/interface/IDatabaseInt.h"

struct sqlite3;
class CQuery;
class IServer;
class RetryPolicy;

class CDatabase : public IDatabaseInt
{
public:
	CDatabase(IServer& server, RetryPolicy& retry);
	// Releases the owned and cached queries, then closes the connection.
	// Unowned queries must have been released by their holders before.
	~CDatabase() override;
	CDatabase(const CDatabase&) = delete;
	CDatabase& operator=(const CDatabase&) = delete;
	WENDRO_IOBJECT_RELEASE

	std::vector<StrMap> ReadN(std::string sql) override;
	std::vector<WStrMap> Read(std::string sql) override;
	bool Write(std::string sql) override;
	bool BeginImmediateTransaction() override;
	bool BeginTransaction() override;
	// False when "END;" failed; the transaction is then rolled back, so the
	// connection's next transaction holds nothing of it.
	bool EndTransaction() override;
	IQuery* Prepare(std::string sql, bool owned = true) override;
	void ReleaseQuery(IQuery* query) override;
	void ReleaseOwnedQueries() override;
	int64_t LastInsertRowId() override;
	// Runs the statements of the file, each ending where SQLite finds its end.
	// False when the file cannot be read or a statement fails; a transaction
	// the import began is then rolled back.
	bool ImportSqlFile(std::string file) override;
	// False, and no file left, when the file cannot be made or written whole.
	bool DumpToFile(std::string file) override;
	std::string EngineName() override;
	void DetachAll() override;
	void AttachAll() override;
	// False when a copy fails; the files it made anew are then removed.
	bool BackupToFile(std::string file) override;
	void ReleaseMemory() override;
	int ChangedRowCount() override;

	bool Open(std::string file, const AttachList& attach) override;
	IQuery* PrepareCached(int id, std::string sql) override;

	// Host side: the connection handle (null before Open) and whether a
	// transaction begun through Begin*Transaction is open.
	sqlite3* Handle() const { return db; }
	IServer& Server() const { return server_; }
	RetryPolicy& Retry() const { return retry_; }
	bool InTransaction() const { return inTransaction; }
	// Host side: whether the connection is inside a transaction, however it
	// was begun (SQLite's answer, not inTransaction).
	bool TransactionOpen() const;
	// Host side, for a thread whose work threw: rolls back the open
	// transaction and, as EndTransaction does, lets the connections retrying
	// under the retry lock go first. False when it stays open (logged).
	bool RollBack();
	// Host side, for a thread whose work threw: resets every statement still
	// inside a read (a cursor of a query that the work kept), whose read lock
	// would hold off every other connection's commit. Their queries stay
	// usable: a cursor's next row is the first again.
	void ResetUnfinishedReads();

	// Blocks until SQLite reports that the connection blocking this one is done.
	// False when SQLite refuses because the wait would deadlock. *firedAtOnce
	// tells that the notice came within the registration itself: no other
	// connection holds the lock any more (this connection blocks itself, or,
	// for a shared-cache lock, the blocker ended before the registration).
	bool WaitForUnlockNotify(bool* firedAtOnce = nullptr);

private:
	// Online copy of one schema of this connection into the file's main
	// database; a file it makes anew is added to *created.
	bool BackupSchema(const std::string& file, const std::string& schema, std::vector<std::string>* created);
	static int ExecRowCallback(void* context, int columns, char** values, char** names);

	IServer& server_;
	RetryPolicy& retry_;
	std::vector<StrMap> execRows;
	sqlite3* db = nullptr;
	bool inTransaction = false;
	std::vector<CQuery*> ownedQueries;
	std::map<int, CQuery*> cachedQueries;
	AttachList attachList;
};
