#pragma once

#include "Types.h"

// Row-by-row reading of an IQuery (IQuery::OpenCursor). Owned by its query and
// used by the same thread. No base and no destructor slot.
// A cursor that met a busy answer outside a transaction holds the database
// retry lock until its query is destroyed: release such queries promptly.
// When the thread's action or pool task throws, the host resets a cursor left
// inside a read (its next row is the first again) and gives back the retry
// lock it held (logged at level 1); its query stays the holder's to release.
class IDatabaseCursor
{
public:
	// Empties row, then fills it with the next row. False at the end or on an error.
	virtual bool Next(WStrMap& row) = 0;   // 0
	// True once a step of this cursor has failed (not at a normal end).
	virtual bool HasError() = 0;           // 1

protected:
	~IDatabaseCursor() = default;
};
