/*
 * Runs and reads one prepared statement of a CDatabase under the connection's retry policy. Write
 * lists the text as an active query for the policy's logs and calls Execute. Execute steps the
 * statement to its end. On a busy answer it first takes the retry lock, then retries with logged
 * counts. On a lock it waits for an unlock notice. Reads go through Step, which either fills a row
 * or resets the statement and flags the rows gathered so far as dropped. ReadAll and
 * DatabaseCursor::Next loop over Step, and FinishRead restores the busy time-out and releases the
 * retry lock at the end.
 */
#include "server/database/sqlite_query.h"

#include <sqlite3.h>

#include <cstring>
#include <type_traits>

#include "server/interface/IServer.h"
#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"

namespace
{
const int kIoErrBlocked = 2826;   // SQLITE_IOERR_BLOCKED, answered like SQLITE_BUSY
const int kTimedOut = 4;          // a read's own answer when a busy step meets its time-out
const int kDefaultBusyMs = 10000;

bool IsBusy(int rc)
{
	return rc == SQLITE_BUSY || rc == kIoErrBlocked;
}

void RaiseFailBitsFor(IServer& server, int rc)
{
	if (rc == SQLITE_IOERR)
		server.RaiseFailBits(FailBit_DatabaseIOError);
	else if (rc == SQLITE_CORRUPT)
		server.RaiseFailBits(FailBit_DatabaseCorrupted);
}
}  // namespace

CQuery::CQuery(sqlite3_stmt* statement, std::string text, CDatabase* owner)
	: stmt(statement), sql(std::move(text)), connection(owner)
{
}

CQuery::~CQuery()
{
	// The statement is finalized first. A busy or blocked answer from finalize is not logged, any
	// other error is, and an I/O error also raises the fail bit.
	int rc = sqlite3_finalize(stmt);
	if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != kIoErrBlocked)
		Log("SQL: " + std::string(sqlite3_errmsg(connection->Handle())) + " Stmt: [" + sql + "]", LL_ERROR);
	if (rc == SQLITE_IOERR)
		connection->Server().RaiseFailBits(FailBit_DatabaseIOError);
	stmt = nullptr;
	// The cursor is finished only after the statement is gone, so a retry lock it still holds is
	// released and its last result still raises fail bits.
	if (cursor != nullptr)
	{
		FinishRead(cursor->lastResult, cursor->timeout, &cursor->lockTaken);
		delete cursor;
		cursor = nullptr;
	}
}

void CQuery::Log(const std::string& message, int level)
{
	connection->Server().Log(message, level);
}

void CQuery::LogBindError(int rc, const char* kind)
{
	if (rc != SQLITE_OK)
		Log(std::string("Error binding ") + kind + " to Query  Stmt: [" + sql + "]", LL_ERROR);
}

void CQuery::Bind(const char* data, int length)
{
	// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go once Bind
	// returns. Each Bind takes the next parameter index, counted from 1 and restarted by Reset.
	LogBindError(sqlite3_bind_blob(stmt, nextIndex++, data, length, SQLITE_TRANSIENT), "blob");
}

void CQuery::Bind(uint64_t value)
{
	// Values above INT64_MAX wrap to negative, e.g. 2^64-1 binds as -1.
	Bind(static_cast<int64_t>(value));
}

void CQuery::Bind(int64_t value)
{
	LogBindError(sqlite3_bind_int64(stmt, nextIndex++, value), "int64");
}

void CQuery::Bind(double value)
{
	LogBindError(sqlite3_bind_double(stmt, nextIndex++, value), "double");
}

void CQuery::Bind(int value)
{
	LogBindError(sqlite3_bind_int64(stmt, nextIndex++, static_cast<sqlite3_int64>(value)), "int");
}

void CQuery::Bind(unsigned int value)
{
	// Widened through uint64_t, so a large unsigned value stays positive, e.g. 4294967295 binds as
	// 4294967295 and not as -1.
	Bind(static_cast<int64_t>(static_cast<uint64_t>(value)));
}

void CQuery::Bind(const std::u16string& text)
{
	// The length is in bytes, two per char16_t, e.g. 3 characters give 6.
	LogBindError(sqlite3_bind_text16(stmt, nextIndex++, text.data(),
		static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT), "text");
}

void CQuery::Bind(const std::string& text)
{
	LogBindError(sqlite3_bind_text(stmt, nextIndex++, text.data(), static_cast<int>(text.size()),
		SQLITE_TRANSIENT), "text");
}

void CQuery::Reset()
{
	// sqlite3_reset keeps the bound values; only the index restarts, so the next Bind overwrites
	// parameter 1.
	sqlite3_reset(stmt);
	nextIndex = 1;
}

bool CQuery::Write(int timeout_ms)
{
	// The text stays in the active list for the whole Execute, and the Remove guard takes it out
	// on every return path.
	connection->Retry().AddActiveQuery(sql);
	struct Remove
	{
		RetryPolicy& retry;
		const std::string& text;
		~Remove() { retry.RemoveActiveQuery(text); }
	} remove{connection->Retry(), sql};
	return Execute(timeout_ms);
}

struct CQuery::ExecuteRetry
{
	bool timed = false;  // a time-out was given
	int remaining = 0;   // of the time-out, after deadlocks
	bool lockTaken = false;
	// Busy retries logged at info level, then one error-level log at -1; after that the retries go
	// on without logs.
	int retriesLeft = 60;
	std::string selfLocked;  // SQLite's text for a lock this connection holds itself
};

bool CQuery::RetryBusy(ExecuteRetry& retry)
{
	// With a time-out, SQLite's busy handler has already waited that long, so a busy answer ends
	// Execute.
	if (retry.timed)
		return false;
	// The first busy answer outside a transaction resets the statement and takes the retry lock,
	// then tries again without counting a retry.
	if (!connection->InTransaction() && !retry.lockTaken)
	{
		sqlite3_reset(stmt);
		connection->Retry().Take(&retry.lockTaken);
		Log("LockForTransaction in CQuery::Execute Stmt: [" + sql + "]", LL_DEBUG);
		return true;
	}
	// The statement must be reset before it can be stepped again after a busy answer.
	sqlite3_reset(stmt);
	--retry.retriesLeft;
	if (retry.retriesLeft >= 0)
	{
		Log("SQLITE_BUSY in CQuery::Execute  Stmt: [" + sql + "]", LL_INFO);
		connection->Retry().LogActiveQueries(connection->Server(), LL_INFO);
	}
	else if (retry.retriesLeft == -1)
	{
		Log("SQLITE: Long running query  Stmt: [" + sql + "]", LL_ERROR);
		connection->Retry().LogActiveQueries(connection->Server(), LL_ERROR);
	}
	return true;
}

bool CQuery::RetryLocked(ExecuteRetry& retry)
{
	sqlite3* db = connection->Handle();
	// Inside a transaction the retry lock is not taken, only the unlock wait is made.
	if (!connection->InTransaction() && !retry.lockTaken)
		connection->Retry().Take(&retry.lockTaken);
	const std::string lockedText = sqlite3_errmsg(db);
	// A shared-cache lock is always another connection's, which may have
	// ended while this one waited for the retry lock: then retry.
	const bool otherConnection = sqlite3_extended_errcode(db) == SQLITE_LOCKED_SHAREDCACHE;
	bool firedAtOnce = false;
	if (connection->WaitForUnlockNotify(&firedAtOnce))
	{
		// Notified within the registration: no other connection holds the
		// lock, this connection blocks itself and a retry cannot succeed.
		if (firedAtOnce && !otherConnection)
		{
			retry.selfLocked = lockedText;
			return false;
		}
		return true;
	}
	Log("DEADLOCK in CQuery::Execute  Stmt: [" + sql + "]", LL_ERROR);
	connection->Retry().LogActiveQueries(connection->Server(), LL_ERROR);
	// A refused wait pauses one second and retries. With a time-out each pause uses 1000 ms of it,
	// e.g. 2500 gives up after the third pause (1500, 500, -500).
	connection->Retry().Pause(1000);
	if (!retry.timed)
		return true;
	retry.remaining -= 1000;
	return retry.remaining > 0;
}

bool CQuery::Execute(int timeout_ms)
{
	sqlite3* db = connection->Handle();
	ExecuteRetry retry;
	// A given time-out becomes the busy handler's wait for this run only and is set back to the
	// default at the end.
	retry.timed = timeout_ms >= 0;
	retry.remaining = timeout_ms;
	if (retry.timed)
		sqlite3_busy_timeout(db, timeout_ms);
	int rc;
	for (;;)
	{
		rc = sqlite3_step(stmt);
		// Rows produced by a written statement are stepped past and dropped.
		if (rc == SQLITE_ROW)
			continue;
		if (rc == kIoErrBlocked)
			Log("SQlite is blocked!", LL_ERROR);
		if (IsBusy(rc))
		{
			if (RetryBusy(retry))
				continue;
			break;
		}
		if (rc == SQLITE_LOCKED && RetryLocked(retry))
			continue;
		break;
	}
	connection->Retry().Release(&retry.lockTaken);
	if (retry.timed)
		sqlite3_busy_timeout(db, kDefaultBusyMs);
	RaiseFailBitsFor(connection->Server(), rc);
	if (rc == SQLITE_DONE)
		return true;
	// With a time-out the failure is left to the caller and is not logged.
	if (!retry.timed)
		Log("Error in CQuery::Execute - " +
				(retry.selfLocked.empty() ? std::string(sqlite3_errmsg(db)) : retry.selfLocked) + "  Stmt: [" + sql + "]",
			LL_ERROR);
	return false;
}

void CQuery::FillRow(StrMap* row)
{
	const int columns = sqlite3_column_count(stmt);
	for (int i = 0; i < columns; ++i)
	{
		const char* name = sqlite3_column_name(stmt, i);
		if (name == nullptr)
			break;
		// The blob view gives the stored bytes of any column type; a NULL value gives a null
		// pointer and so an empty string. A null name ends the row early.
		const char* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
		const int bytes = sqlite3_column_bytes(stmt, i);
		std::string& value = (*row)[name];
		if (data != nullptr)
			value.assign(data, static_cast<size_t>(bytes));
		else
			value.clear();
	}
}

void CQuery::FillRow(WStrMap* row)
{
	const int columns = sqlite3_column_count(stmt);
	for (int i = 0; i < columns; ++i)
	{
		const void* name = sqlite3_column_name16(stmt, i);
		if (name == nullptr)
			break;
		const std::u16string key(static_cast<const char16_t*>(name));
		// bytes16 first: it converts text and numbers to UTF-16, which the blob
		// then returns; a BLOB's bytes stay as they are and are taken pairwise.
		const int bytes = sqlite3_column_bytes16(stmt, i);
		const void* data = sqlite3_column_blob(stmt, i);
		std::u16string value;
		if (data != nullptr && bytes > 0)
		{
			// An odd byte count rounds up, e.g. 5 bytes make 3 units, the last one half zero from
			// the fill.
			value.assign(static_cast<size_t>(bytes / 2 + bytes % 2), u'\0');
			std::memcpy(&value[0], data, static_cast<size_t>(bytes));
		}
		(*row)[key] = std::move(value);
	}
}

template <class Row>
int CQuery::Step(Row* row, int* timeout, int* retriesLeft, bool* lockTaken, bool* rowsDropped,
	const char* lockMessage, const char* longMessage, const char* busyMessage)
{
	const int rc = sqlite3_step(stmt);
	if (IsBusy(rc))
	{
		// With a time-out a busy answer returns the time-out code at once, without resetting the
		// statement.
		if (timeout != nullptr && *timeout >= 0)
			return kTimedOut;
		if (!connection->InTransaction() && !*lockTaken)
		{
			sqlite3_reset(stmt);
			*rowsDropped = true;
			connection->Retry().Take(lockTaken);
			Log(lockMessage + sql + "]", LL_DEBUG);
			return rc;
		}
		sqlite3_reset(stmt);
		*rowsDropped = true;
		--*retriesLeft;
		// Unlike RetryBusy, info-level logs resume after the single error-level log at -1.
		if (*retriesLeft == -1)
		{
			Log(longMessage + sql + "]", LL_ERROR);
			connection->Retry().LogActiveQueries(connection->Server(), LL_ERROR);
		}
		else
		{
			Log(busyMessage + sql + "]", LL_INFO);
			connection->Retry().LogActiveQueries(connection->Server(), LL_INFO);
		}
		return rc;
	}
	if (rc == SQLITE_ROW)
		FillRow(row);
	return rc;
}

int CQuery::Read(WStrMap* row, int* timeout, int* retriesLeft, bool* lockTaken, bool* rowsDropped)
{
	return Step(row, timeout, retriesLeft, lockTaken, rowsDropped,
		"LockForTransaction in CQuery::Read Stmt: [",
		"SQLITE: Long runnning query  Stmt: [",
		"SQLITE_BUSY in CQuery::Read  Stmt: [");
}

int CQuery::ReadN(StrMap* row, int* timeout, int* retriesLeft, bool* lockTaken, bool* rowsDropped)
{
	return Step(row, timeout, retriesLeft, lockTaken, rowsDropped,
		"LockForTransaction in CQuery::ReadN Stmt: [",
		"SQLITE: Long running query  Stmt: [",
		"SQLITE_BUSY in CQuery::ReadN  Stmt: [");
}

void CQuery::FinishRead(int result, int* timeout, bool* lockTaken)
{
	if (timeout != nullptr)
	{
		// Only a non-negative time-out had changed the busy handler, so only then is the default
		// restored.
		if (*timeout >= 0)
			sqlite3_busy_timeout(connection->Handle(), kDefaultBusyMs);
		*timeout = result != SQLITE_DONE ? 1 : 0;
	}
	connection->Retry().Release(lockTaken);
	RaiseFailBitsFor(connection->Server(), result);
}

template <class Row>
std::vector<Row> CQuery::ReadAll(int* timeout_ms)
{
	if (timeout_ms != nullptr && *timeout_ms >= 0)
		sqlite3_busy_timeout(connection->Handle(), *timeout_ms);
	bool lockTaken = false;
	int retriesLeft = 60;
	std::vector<Row> rows;
	int rc;
	for (;;)
	{
		Row row;
		bool rowsDropped = false;
		if constexpr (std::is_same<Row, StrMap>::value)
			rc = ReadN(&row, timeout_ms, &retriesLeft, &lockTaken, &rowsDropped);
		else
			rc = Read(&row, timeout_ms, &retriesLeft, &lockTaken, &rowsDropped);
		// After a reset the statement yields its first row again, so the rows kept so far would
		// otherwise appear twice.
		if (rowsDropped)
			rows.clear();
		// A busy answer loops. The time-out code is not a busy answer, so it ends the read and
		// keeps the rows gathered so far.
		if (IsBusy(rc))
			continue;
		if (rc != SQLITE_ROW)
			break;
		rows.push_back(std::move(row));
	}
	FinishRead(rc, timeout_ms, &lockTaken);
	return rows;
}

std::vector<StrMap> CQuery::ReadN(int* timeout_ms)
{
	return ReadAll<StrMap>(timeout_ms);
}

std::vector<WStrMap> CQuery::Read(int* timeout_ms)
{
	return ReadAll<WStrMap>(timeout_ms);
}

IDatabaseCursor* CQuery::OpenCursor(int* timeout_ms)
{
	if (cursor == nullptr)
	{
		// A later call returns the same cursor and ignores its time-out argument. The cursor keeps
		// the pointer, so the caller's int must live until FinishRead writes to it.
		cursor = new DatabaseCursor(this, timeout_ms);
		if (timeout_ms != nullptr && *timeout_ms >= 0)
			sqlite3_busy_timeout(connection->Handle(), *timeout_ms);
	}
	return cursor;
}

bool DatabaseCursor::Next(WStrMap& row)
{
	row.clear();
	for (;;)
	{
		bool rowsDropped = false;
		// A reset inside Read is not passed on, so after it the next row returned is the
		// statement's first again.
		lastResult = query->Read(&row, timeout, &retriesLeft, &lockTaken, &rowsDropped);
		if (IsBusy(lastResult))
			continue;
		if (lastResult == SQLITE_ROW)
			return true;
		if (lastResult == SQLITE_DONE)
			return false;
		// Any answer other than a row, done or busy is logged and marks the cursor as failed; this
		// includes the time-out code.
		query->Connection()->Server().Log("SQL Error: " + std::string(sqlite3_errmsg(query->Connection()->Handle())) +
				" Stmt: [" + query->Sql() + "]", LL_ERROR);
		hasError = true;
		return false;
	}
}
