#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IObject.h"
#include "Types.h"

class IQuery;

// One connection to one database file, made per thread by IServer::GetDatabase
// and used only by that thread. Strings are UTF-8 byte strings; SQL text goes to
// the engine unchanged. Errors are log lines and false/null/partial results,
// never exceptions: a statement that does not prepare logs "Error preparing
// Query [sql]: <SQLite's text>", one that fails when run "Error in
// CQuery::Execute - <SQLite's text>  Stmt: [sql]" (both errors). The slot
// order below is the contract (0, 1: IObject).
//
// Ownership of queries: owned ones (Prepare(sql, true)) belong to the
// connection and are destroyed by ReleaseOwnedQueries (the host runs it after
// every action and pool task), ReleaseQuery or the connection's end; unowned
// ones belong to the caller, who hands them to ReleaseQuery before the
// connection goes.
//
// A transaction still open when the thread's action or pool task throws is
// rolled back by the host (logged at level 1); one still open when it returns
// stays open for the thread's next work.
class IDatabase : public IObject
{
public:
	// Runs the whole text (several statements allowed); NULL columns are left out.
	// On an error: the rows collected so far, and "SQL ERROR: <SQLite's text>"
	// logged at the info level.
	virtual std::vector<StrMap> ReadN(std::string sql) = 0;     // 2
	// First statement only; NULL columns present and empty.
	virtual std::vector<WStrMap> Read(std::string sql) = 0;     // 3
	// First statement only, without time-out; true when it completed.
	virtual bool Write(std::string sql) = 0;                    // 4
	virtual bool BeginImmediateTransaction() = 0;               // 5
	virtual bool BeginTransaction() = 0;                        // 6
	// Commits ("END;") and then waits until no connection is retrying under
	// the retry lock. True when the commit succeeded. False when it failed (a
	// deferred foreign key, a full disk, no transaction open): the transaction
	// is then rolled back, none of its changes are stored, and the next
	// transaction of the connection starts afresh.
	virtual bool EndTransaction() = 0;                          // 7
	// Prepares the first statement of the text; null on failure (logged).
	virtual IQuery* Prepare(std::string sql, bool owned = true) = 0;  // 8
	// Destroys the query (owned or not); null does nothing.
	virtual void ReleaseQuery(IQuery* query) = 0;               // 9
	virtual void ReleaseOwnedQueries() = 0;                     // 10
	virtual int64_t LastInsertRowId() = 0;                      // 11
	// Runs a file of statements, each ended by a ";" where SQLite ends it (a ";"
	// in a quote, a comment or a trigger body does not); a last statement
	// without ";" is not run. False when the file cannot be read or a statement
	// fails; then the transaction the import began is rolled back (one the
	// caller had open stays open, with what ran in it).
	virtual bool ImportSqlFile(std::string file) = 0;           // 12
	// Writes the SQL text dump of the main database (as the sqlite3 shell's .dump).
	// False when the file cannot be made or written whole ("Writing the dump to
	// [file] failed" logged); then no file is left.
	virtual bool DumpToFile(std::string file) = 0;              // 13
	virtual std::string EngineName() = 0;                       // 14
	virtual void DetachAll() = 0;                               // 15
	virtual void AttachAll() = 0;                               // 16
	// Online copy of the main database to file and of every attached one next to
	// it under its own file name. False when a copy fails ("Database backup
	// failed with error code: ..." logged); then no file the backup made is left.
	virtual bool BackupToFile(std::string file) = 0;            // 17
	virtual void ReleaseMemory() = 0;                           // 18
	virtual int ChangedRowCount() = 0;                          // 19
};
