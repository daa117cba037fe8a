#pragma once

#include <string>
#include <utility>
#include <vector>

#include "IDatabase.h"

// The host's side of a connection: what the registry needs beyond IDatabase.
// Its two slots follow IDatabase's (20, 21).
class IDatabaseInt : public IDatabase
{
public:
	typedef std::vector<std::pair<std::string, std::string>> AttachList;  // (file, alias)

	// Opens the file (created when missing) and attaches every pair. Called once,
	// before any other operation. False (logged) when the file cannot be opened.
	virtual bool Open(std::string file, const AttachList& attach) = 0;  // 20
	// The query kept under id, reset (sql is then not looked at), or a new unowned
	// one prepared from sql and kept. Owned by the cache: never released by callers.
	// Null when preparing fails (nothing is kept).
	virtual IQuery* PrepareCached(int id, std::string sql) = 0;         // 21
};
