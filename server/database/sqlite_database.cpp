#include "server/database/sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "server/interface/ICondition.h"
#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "common/string_util_server.h"
#include "server/database/retry_policy.h"
#include "platform/file_io.h"
#include "server/database/sql_dump.h"
#include "server/database/sql_statement_splitter.h"
#include "server/database/sqlite_query.h"
#include "server/locks/host_mutex.h"

namespace
{
const int kDefaultBusyMs = 10000;
const int kBusyMsAfterLockedPrepare = 50;
const unsigned kImportChunk = 4096;

// One wait for an unlock notification; its mutex and condition made with the
// server for this wait.
struct UnlockWait
{
	explicit UnlockWait(IServer& server) : mutex(server.NewMutex()), condition(server.NewCondition()) {}
	~UnlockWait() { condition->Release(); }
	UnlockWait(const UnlockWait&) = delete;
	UnlockWait& operator=(const UnlockWait&) = delete;

	HostMutex mutex;
	ICondition* const condition;  // waited on with mutex
	bool fired GUARDED_BY(mutex) = false;
	bool firedOnWaiter GUARDED_BY(mutex) = false;
	std::thread::id waiter;
};

void UnlockNotifyCallback(void** contexts, int count)
{
	for (int i = 0; i < count; ++i)
	{
		UnlockWait* wait = static_cast<UnlockWait*>(contexts[i]);
		HostLock hold(wait->mutex);
		wait->fired = true;
		// SQLite calls back on the waiting thread itself only from within the
		// registration, when nothing else blocks the connection.
		wait->firedOnWaiter = std::this_thread::get_id() == wait->waiter;
		wait->condition->NotifyAll();
	}
}

void RaiseFailBitsFor(IServer& server, int rc)
{
	if (rc == SQLITE_IOERR)
		server.RaiseFailBits(FailBit_DatabaseIOError);
	else if (rc == SQLITE_CORRUPT)
		server.RaiseFailBits(FailBit_DatabaseCorrupted);
}

// A string literal for SQL: the text in single quotes, each quote doubled.
std::string QuoteLiteral(const std::string& text)
{
	std::string out = "'";
	for (char c : text)
	{
		out += c;
		if (c == '\'')
			out += '\'';
	}
	return out + "'";
}
}  // namespace

CDatabase::CDatabase(IServer& server, RetryPolicy& retry) : server_(server), retry_(retry)
{
}

CDatabase::~CDatabase()
{
	ReleaseOwnedQueries();
	for (auto& entry : cachedQueries)
		delete entry.second;
	cachedQueries.clear();
	sqlite3_close(db);
	db = nullptr;
}

bool CDatabase::Open(std::string file, const AttachList& attach)
{
	attachList = attach;
	inTransaction = false;
	if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
	{
		server_.Log("Could not open db [" + file + "]", LL_INFO);
		sqlite3_close(db);
		db = nullptr;
		return false;
	}
	Write("PRAGMA synchronous=NORMAL");
	Write("PRAGMA foreign_keys = ON");
	sqlite3_busy_timeout(db, kDefaultBusyMs);
	AttachAll();
	return true;
}

int CDatabase::ExecRowCallback(void* context, int columns, char** values, char** names)
{
	CDatabase* self = static_cast<CDatabase*>(context);
	StrMap row;
	for (int i = 0; i < columns; ++i)
	{
		if (names[i] != nullptr && values[i] != nullptr)
			row[names[i]] = values[i];
	}
	self->execRows.push_back(std::move(row));
	return 0;
}

std::vector<StrMap> CDatabase::ReadN(std::string sql)
{
	execRows.clear();
	char* error = nullptr;
	sqlite3_exec(db, sql.c_str(), &CDatabase::ExecRowCallback, this, &error);
	if (error != nullptr)
	{
		server_.Log("SQL ERROR: " + std::string(error), LL_INFO);
		sqlite3_free(error);
	}
	return execRows;
}

std::vector<WStrMap> CDatabase::Read(std::string sql)
{
	IQuery* query = Prepare(std::move(sql), false);
	if (query == nullptr)
		return {};
	std::vector<WStrMap> rows = query->Read(nullptr);
	ReleaseQuery(query);
	return rows;
}

bool CDatabase::Write(std::string sql)
{
	IQuery* query = Prepare(std::move(sql), false);
	if (query == nullptr)
		return false;
	const bool done = query->Write(-1);
	ReleaseQuery(query);
	return done;
}

bool CDatabase::BeginImmediateTransaction()
{
	const bool begun = Write("BEGIN IMMEDIATE;");
	if (begun)
		inTransaction = true;
	return begun;
}

bool CDatabase::BeginTransaction()
{
	const bool begun = Write("BEGIN");
	if (begun)
		inTransaction = true;
	return begun;
}

bool CDatabase::EndTransaction()
{
	const bool committed = Write("END;");
	// A commit that failed (a deferred constraint, some write errors) can leave
	// the transaction open; its changes must not ride along with the
	// connection's next transaction.
	if (!committed && sqlite3_get_autocommit(db) == 0)
		Write("ROLLBACK;");
	inTransaction = false;
	retry_.WaitForRetryingConnections();
	return committed;
}

bool CDatabase::TransactionOpen() const
{
	return db != nullptr && sqlite3_get_autocommit(db) == 0;
}

void CDatabase::ResetUnfinishedReads()
{
	if (db == nullptr)
		return;
	for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt))
	{
		if (sqlite3_stmt_busy(stmt))
			sqlite3_reset(stmt);
	}
}

bool CDatabase::RollBack()
{
	Write("ROLLBACK;");
	if (TransactionOpen())
		return false;
	inTransaction = false;
	retry_.WaitForRetryingConnections();
	return true;
}

IQuery* CDatabase::Prepare(std::string sql, bool owned)
{
	bool lockTaken = false;
	sqlite3_stmt* stmt = nullptr;
	std::string selfLocked;  // SQLite's text for a lock this connection holds itself
	int rc;
	for (;;)
	{
		stmt = nullptr;
		rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
		if (rc == SQLITE_LOCKED)
		{
			retry_.Take(&lockTaken);
			const std::string lockedText = sqlite3_errmsg(db);
			// A shared-cache lock is always another connection's, which may have
			// ended while this one waited for the retry lock: then retry.
			const bool otherConnection = sqlite3_extended_errcode(db) == SQLITE_LOCKED_SHAREDCACHE;
			bool firedAtOnce = false;
			if (!WaitForUnlockNotify(&firedAtOnce))
			{
				server_.Log("DATABASE DEADLOCKED in CDatabase::Prepare", LL_ERROR);
			}
			else if (firedAtOnce && !otherConnection)
			{
				// Nothing else holds the lock: retrying would only spin.
				selfLocked = lockedText;
				break;
			}
			continue;
		}
		if (rc == SQLITE_BUSY)
		{
			if (lockTaken)
			{
				server_.Log("DATABASE BUSY in CDatabase::Prepare", LL_ERROR);
				continue;
			}
			if (!inTransaction)
				retry_.Take(&lockTaken);
			sqlite3_busy_timeout(db, kDefaultBusyMs);
			continue;
		}
		break;
	}
	if (lockTaken)
	{
		retry_.Release(&lockTaken);
		sqlite3_busy_timeout(db, kBusyMsAfterLockedPrepare);
	}
	if (rc != SQLITE_OK)
	{
		server_.Log("Error preparing Query [" + sql + "]: " + (selfLocked.empty() ? sqlite3_errmsg(db) : selfLocked),
			LL_ERROR);
		RaiseFailBitsFor(server_, rc);
		sqlite3_finalize(stmt);
		return nullptr;
	}
	CQuery* query = new CQuery(stmt, std::move(sql), this);
	if (owned)
		ownedQueries.push_back(query);
	return query;
}

void CDatabase::ReleaseQuery(IQuery* query)
{
	if (query == nullptr)
		return;
	CQuery* q = static_cast<CQuery*>(query);
	auto owned = std::find(ownedQueries.begin(), ownedQueries.end(), q);
	if (owned != ownedQueries.end())
		ownedQueries.erase(owned);
	// A cached query handed here leaves the cache, so it is not destroyed twice.
	for (auto it = cachedQueries.begin(); it != cachedQueries.end(); ++it)
	{
		if (it->second == q)
		{
			cachedQueries.erase(it);
			break;
		}
	}
	delete q;
}

void CDatabase::ReleaseOwnedQueries()
{
	for (CQuery* query : ownedQueries)
		delete query;
	ownedQueries.clear();
}

int64_t CDatabase::LastInsertRowId()
{
	return sqlite3_last_insert_rowid(db);
}

IQuery* CDatabase::PrepareCached(int id, std::string sql)
{
	auto it = cachedQueries.find(id);
	if (it != cachedQueries.end())
	{
		it->second->Reset();
		return it->second;
	}
	IQuery* query = Prepare(std::move(sql), false);
	if (query != nullptr)
		cachedQueries[id] = static_cast<CQuery*>(query);
	return query;
}

bool CDatabase::ImportSqlFile(std::string file)
{
	IFile* in = server_.OpenFile(file, OPEN_READ);
	if (in == nullptr)
		return false;
	// What a failed import began (the dump's own BEGIN TRANSACTION) is rolled
	// back; a transaction the caller had open stays the caller's.
	const bool startedOutsideTransaction = sqlite3_get_autocommit(db) != 0;
	bool ok = true;
	SqlStatementSplitter splitter;
	char buffer[kImportChunk];
	unsigned got;
	while (ok && (got = in->Read(buffer, kImportChunk)) > 0)
	{
		for (unsigned i = 0; i < got && ok; ++i)
		{
			if (!splitter.Add(buffer[i]))
				continue;
			if (splitter.HoldsStatement() && !Write(splitter.Statement()))
				ok = false;
			splitter.Clear();
		}
	}
	server_.ReleaseObject(in);
	if (!ok && startedOutsideTransaction && sqlite3_get_autocommit(db) == 0)
		Write("ROLLBACK;");
	return ok;
}

bool CDatabase::DumpToFile(std::string file)
{
	platform::OutputFile out;
	if (!out.Create(file))
		return false;
	DumpDatabase(db, out);
	// A full disk shows in a failed write or in the final one of Close.
	if (out.Close())
		return true;
	server_.Log("Writing the dump to [" + file + "] failed", LL_ERROR);
	platform::RemoveFile(file);
	return false;
}

std::string CDatabase::EngineName()
{
	return "sqlite";
}

void CDatabase::DetachAll()
{
	for (const auto& entry : attachList)
		Write("DETACH DATABASE " + entry.second);
}

void CDatabase::AttachAll()
{
	for (const auto& entry : attachList)
		Write("ATTACH DATABASE " + QuoteLiteral(entry.first) + " AS " + entry.second);
}

bool CDatabase::BackupToFile(std::string file)
{
	const std::string directory = DirectoryOfPath(file, "/\\");
	// The files this backup makes anew; a failed backup leaves none of them.
	std::vector<std::string> created;
	bool ok = BackupSchema(file, "main", &created);
	for (size_t i = 0; ok && i < attachList.size(); ++i)
	{
		const std::string name = FileNameOfPath(attachList[i].first, "/\\");
		// A bare file name has no directory: its neighbours go to the same
		// (current) directory, not to the root; those of "/copy.db" (directory
		// "" as well) do go to the root.
		const bool bare = file.find_first_of("/\\") == std::string::npos;
		const std::string target = bare ? name : directory + "/" + name;
		ok = BackupSchema(target, attachList[i].second, &created);
	}
	if (!ok)
	{
		for (const std::string& made : created)
			platform::RemoveFile(made);
	}
	return ok;
}

bool CDatabase::BackupSchema(const std::string& file, const std::string& schema, std::vector<std::string>* created)
{
	const bool existed = FileExists(file);
	sqlite3* dest = nullptr;
	if (sqlite3_open_v2(file.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
	{
		sqlite3_close(dest);
		return false;
	}
	if (!existed)
		created->push_back(file);
	sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db, schema.c_str());
	if (backup == nullptr)
	{
		server_.Log("Opening backup connection failed", LL_ERROR);
	}
	else
	{
		for (;;)
		{
			const int rc = sqlite3_backup_step(backup, -1);
			if (rc == SQLITE_OK)
				continue;
			retry_.Pause(250);
			if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
				continue;
			break;
		}
		sqlite3_backup_finish(backup);
	}
	const int code = sqlite3_errcode(dest);
	if (code != 0)
	{
		server_.Log("Database backup failed with error code: " + std::to_string(code) + " err: " +
				sqlite3_errmsg(dest), LL_ERROR);
	}
	sqlite3_close(dest);
	return code == 0;
}

void CDatabase::ReleaseMemory()
{
	sqlite3_db_release_memory(db);
}

int CDatabase::ChangedRowCount()
{
	return sqlite3_changes(db);
}

bool CDatabase::WaitForUnlockNotify(bool* firedAtOnce)
{
	UnlockWait wait(server_);
	wait.waiter = std::this_thread::get_id();
	const int rc = sqlite3_unlock_notify(db, &UnlockNotifyCallback, &wait);
	{
		HostLock hold(wait.mutex);
		if (rc == SQLITE_OK && !wait.fired)
		{
			retry_.UnlockWaitBegins();
			while (!wait.fired)
				hold.Wait(*wait.condition, -1);
			retry_.UnlockWaitEnds();
		}
		if (firedAtOnce != nullptr)
			*firedAtOnce = wait.fired && wait.firedOnWaiter;
	}
	return rc == SQLITE_OK;
}
