#pragma once

#include <string>

#include "IObject.h"

class IDatabase;
class ITable;

// A page template read from a file, with its value tree. Made by
// IServer::NewTemplate; released with Release or IServer::ReleaseObject.
// Not thread safe: filled and rendered by one thread at a time.
// Dotted keys ("a.b.c") name paths in the value tree.
class ITemplate : public IObject
{
public:
	// Destroys the whole value tree and starts a new, empty one.
	virtual void Reset() = 0;                                                          // 2
	// Sets the leaf at key to value. Creates no inner tables: when one on the
	// way is missing, nothing is set.
	virtual void SetVariable(const std::u16string& key, const std::u16string& value) = 0;  // 3
	// The table at key, created (with any missing tables on the way) when absent.
	// Owned by the template's value tree; valid until Reset or release.
	virtual ITable* TableFor(const std::u16string& key) = 0;                           // 4
	// The page in UTF-8. Does not change the template's text; may be called again.
	virtual std::string Render() = 0;                                                  // 5
	// Prepares "SELECT * FROM " + table + " WHERE key=?" on db and keeps the
	// query until the template is released; db must outlive the template.
	// table is SQL text: pass only a name the plug-in itself chose.
	virtual void AddDatabaseTable(IDatabase* db, const std::string& table) = 0;        // 6
};
