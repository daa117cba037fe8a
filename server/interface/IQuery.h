#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Types.h"

class IDatabaseCursor;

// One prepared statement of one database connection, made by IDatabase::Prepare
// (or the host's cached form). Used only by the thread that owns the connection.
// No base and no destructor slot: the connection (or IDatabase::ReleaseQuery)
// destroys it. The slot order below is the contract.
//
// Use: bind the parameters in the order of their numbers, run or read, then
// Reset before binding again. Each Bind fills the next parameter, also when it
// fails (then "Error binding ..." is logged). Time-outs are milliseconds; -1 or
// a null pointer means none. A time-out int handed to a read is set to 1 when
// the read ended without reaching the last row, else 0; for a cursor only when
// its query is destroyed, so that int must outlive the query.
class IQuery
{
public:
	virtual void Bind(const char* data, int length) = 0;   // 0  BLOB (copied); null binds NULL
	virtual void Bind(uint64_t value) = 0;                 // 1  the same 64 bits as int64
	virtual void Bind(int64_t value) = 0;                  // 2
	virtual void Bind(double value) = 0;                   // 3
	virtual void Bind(int value) = 0;                      // 4
	virtual void Bind(unsigned int value) = 0;             // 5  zero-extended
	virtual void Bind(const std::u16string& text) = 0;     // 6  UTF-16 text
	virtual void Bind(const std::string& text) = 0;        // 7  UTF-8 text
	// Rewinds the statement; binding starts again at parameter 1. Bound values stay.
	virtual void Reset() = 0;                                            // 8
	// Runs the statement to its end; true exactly when it completed.
	virtual bool Write(int timeout_ms = -1) = 0;                         // 9
	// Every result row; NULL columns are present with an empty value.
	virtual std::vector<StrMap> ReadN(int* timeout_ms = nullptr) = 0;    // 10
	virtual std::vector<WStrMap> Read(int* timeout_ms = nullptr) = 0;    // 11
	// The query's one cursor, made on the first call (later arguments are ignored).
	// Owned by the query.
	virtual IDatabaseCursor* OpenCursor(int* timeout_ms = nullptr) = 0;  // 12

protected:
	~IQuery() = default;
};
