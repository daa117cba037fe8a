#pragma once

#include <string>
#include <vector>

#include "server/interface/Types.h"
#include "server/settings/settings_reader.h"

class IDatabase;
class DatabaseRegistry;
class IQuery;

// Settings looked up in a database table of "key" and "value" columns, or by a
// statement of the caller's own that takes the key as its only parameter and
// has a result column "value". Read only; GetKeys is always empty.
//
// The connection owns and destroys its prepared queries after every action and
// pool task, so the reader keeps no query between lookups: each lookup prepares
// its statement, reads and releases it. A reader made in an action stays usable
// after it. The form by identifiers asks the registry for the thread's
// connection at each lookup (a closed one is made again); the form by
// connection uses the one given, which must outlive the reader's lookups.
// Used on the thread it was made for, like its connection. Without a
// connection, or when the statement could not be prepared at construction
// (logged), every lookup answers false.
class CDBSettingsReader : public CSettingsReader
{
public:
	// The calling thread's connection to a database of the registry, which
	// must outlive the reader.
	CDBSettingsReader(DatabaseRegistry& registry, THREAD_ID tid, DATABASE_ID id, const std::string& table,
		const std::string& sql);
	CDBSettingsReader(IDatabase* db, const std::string& table, const std::string& sql);
	WENDRO_IOBJECT_RELEASE

	bool Lookup(const std::u16string& key, std::u16string* value) override;
	bool Lookup(const std::string& key, std::string* value) override;
	std::vector<std::u16string> GetKeys() override;

private:
	// The connection of this lookup; null without one.
	IDatabase* Connection();
	// Prepares the statement for one lookup on *db, the connection of this
	// lookup (the caller releases it there with IDatabase::ReleaseQuery); null
	// when the reader cannot look up.
	IQuery* PrepareLookup(IDatabase** db);
	// Lookup for a wide or a narrow key: the first row's "value", read as text
	// or as bytes.
	template <typename Text>
	bool LookupValue(const Text& key, Text* value);

	std::string table;
	std::string lookupSql;
	DatabaseRegistry* registry = nullptr;  // the form by identifiers
	THREAD_ID thread = 0;
	DATABASE_ID database = 0;
	IDatabase* givenConnection = nullptr;  // the form by connection
	bool usable = false;
};
