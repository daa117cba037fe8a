#pragma once

#include <string>
#include <vector>

#include "../interface/Types.h"
#include "../settings_reader.h"

class IDatabase;
class IQuery;
class IServer;

// Settings looked up in a database table of "key" and "value" columns, or by a
// statement of the caller's own that takes the key as its only parameter and
// has a result column "value". Read only; GetKeys is always empty.
// The lookup statement is owned by the connection, which destroys it after the
// action or pool task that made the reader: use the reader only within it, on
// the thread of that connection. Without a connection, or when preparing
// failed (logged), every lookup answers false.
class CDBSettingsReader : public CSettingsReader
{
public:
	// The calling thread's connection to a registered database.
	CDBSettingsReader(IServer& server, THREAD_ID tid, DATABASE_ID id, const std::string& table,
		const std::string& sql);
	CDBSettingsReader(IDatabase* db, const std::string& table, const std::string& sql);
	WENDRO_IOBJECT_RELEASE

	bool Lookup(const std::u16string& key, std::u16string* value) override;
	bool Lookup(const std::string& key, std::string* value) override;
	std::vector<std::u16string> GetKeys() override;

private:
	void PrepareLookup(IDatabase* db, const std::string& sql);

	std::string table;
	IQuery* lookupQuery = nullptr;
};
