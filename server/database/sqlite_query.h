// CQuery: one prepared statement of one CDatabase; DatabaseCursor: its
// row-by-row reader. Used by the thread that owns the connection. The run and
// read steps carry the retry policy (retry_policy.h).
#pragma once

#include <string>
#include <vector>

#include "server/interface/IDatabaseCursor.h"
#include "server/interface/IQuery.h"

struct sqlite3_stmt;
class CDatabase;
class DatabaseCursor;

class CQuery final : public IQuery
{
public:
	// Takes over stmt (may be null: the text held no statement).
	CQuery(sqlite3_stmt* statement, std::string text, CDatabase* owner);
	// Finalizes the statement (logging an error it reports) and finishes the
	// cursor, which releases the retry lock if the cursor holds it.
	~CQuery();
	CQuery(const CQuery&) = delete;
	CQuery& operator=(const CQuery&) = delete;

	void Bind(const char* data, int length) override;
	void Bind(uint64_t value) override;
	void Bind(int64_t value) override;
	void Bind(double value) override;
	void Bind(int value) override;
	void Bind(unsigned int value) override;
	void Bind(const std::u16string& text) override;
	void Bind(const std::string& text) override;
	void Reset() override;
	bool Write(int timeout_ms = -1) override;
	std::vector<StrMap> ReadN(int* timeout_ms = nullptr) override;
	std::vector<WStrMap> Read(int* timeout_ms = nullptr) override;
	IDatabaseCursor* OpenCursor(int* timeout_ms = nullptr) override;

	// Runs the statement to its end under the retry policy; timeout_ms < 0: none.
	bool Execute(int timeout_ms);
	// One read step: 100 with *row filled, 5/2826 after a busy answer (retry),
	// 4 when a busy answer meets a given time-out, else SQLite's result.
	// *rowsDropped is set when the statement was reset (rows start again).
	int Read(WStrMap* row, int* timeout, int* retriesLeft, bool* lockTaken, bool* rowsDropped);
	int ReadN(StrMap* row, int* timeout, int* retriesLeft, bool* lockTaken, bool* rowsDropped);
	// End of a whole read or of a cursor: busy time-out back, *timeout = 1 unless
	// the read reached its end (0), the retry lock released, fail bits raised.
	void FinishRead(int result, int* timeout, bool* lockTaken);

	const std::string& Sql() const { return sql; }
	CDatabase* Connection() const { return connection; }

private:
	// What one Execute carries from one try of its statement to the next.
	struct ExecuteRetry;
	// A busy answer or a lock met by Execute: true to try again, false when
	// Execute ends with that answer.
	bool RetryBusy(ExecuteRetry& retry);
	bool RetryLocked(ExecuteRetry& retry);
	template <class Row>
	int Step(Row* row, int* timeout, int* retriesLeft, bool* lockTaken, bool* rowsDropped,
		const char* lockMessage, const char* longMessage, const char* busyMessage);
	template <class Row>
	std::vector<Row> ReadAll(int* timeout_ms);
	void FillRow(StrMap* row);
	void FillRow(WStrMap* row);
	// Through the connection's server.
	void Log(const std::string& message, int level);
	void LogBindError(int rc, const char* kind);

	sqlite3_stmt* stmt;
	std::string sql;
	CDatabase* connection;
	int nextIndex = 1;
	DatabaseCursor* cursor = nullptr;
};

class DatabaseCursor final : public IDatabaseCursor
{
public:
	DatabaseCursor(CQuery* owner, int* timeoutMs) : query(owner), timeout(timeoutMs) {}

	bool Next(WStrMap& row) override;
	bool HasError() override { return hasError; }

private:
	friend class CQuery;

	CQuery* query;
	bool lockTaken = false;
	int retriesLeft = 60;
	int* timeout;
	int lastResult = 0;
	bool hasError = false;
};
