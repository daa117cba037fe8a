/*
 * Answers setting lookups from a database table. Each lookup prepares the key statement on the
 * connection of the moment, binds the key, reads the rows, and releases the query before taking
 * the first row's "value". The constructors prepare the statement once to set usable, and
 * PrepareLookup refuses every later lookup when that test failed. Connection picks either the
 * registry's connection for the stored thread and database, or the one given.
 */
#include "server/database/db_settings_reader.h"

#include "server/interface/IDatabase.h"
#include "server/interface/IQuery.h"
#include "server/database/database_registry.h"

namespace
{
// An empty sql gives the default statement; for example, table "settings" yields "SELECT value
// FROM settings WHERE key=?".
std::string LookupText(const std::string& table, const std::string& sql)
{
	return sql.empty() ? "SELECT value FROM " + table + " WHERE key=?" : sql;
}

// The rows of the lookup and its column, as text for a wide key and as bytes
// for a narrow one.
std::vector<WStrMap> ReadRows(IQuery* query, const std::u16string&)
{
	return query->Read(nullptr);
}
std::vector<StrMap> ReadRows(IQuery* query, const std::string&)
{
	return query->ReadN(nullptr);
}
std::u16string ValueColumn(const std::u16string&)
{
	return u"value";
}
std::string ValueColumn(const std::string&)
{
	return "value";
}
}  // namespace

CDBSettingsReader::CDBSettingsReader(DatabaseRegistry& owner, THREAD_ID tid, DATABASE_ID id,
	const std::string& tableName, const std::string& sql)
	: table(tableName), lookupSql(LookupText(tableName, sql)), registry(&owner), thread(tid), database(id)
{
	// Prepared once now, so that a statement that cannot work is logged once
	// and every lookup then answers false.
	usable = true;
	IDatabase* db = nullptr;
	IQuery* query = PrepareLookup(&db);
	usable = query != nullptr;
	if (query != nullptr)
		db->ReleaseQuery(query);
}

CDBSettingsReader::CDBSettingsReader(IDatabase* db, const std::string& tableName, const std::string& sql)
	: table(tableName), lookupSql(LookupText(tableName, sql)), givenConnection(db)
{
	usable = true;
	IDatabase* connection = nullptr;
	IQuery* query = PrepareLookup(&connection);
	usable = query != nullptr;
	if (query != nullptr)
		connection->ReleaseQuery(query);
}

IDatabase* CDBSettingsReader::Connection()
{
	// The registry is asked again at every call rather than having its answer kept.
	return registry != nullptr ? registry->GetDatabase(thread, database) : givenConnection;
}

IQuery* CDBSettingsReader::PrepareLookup(IDatabase** db)
{
	if (!usable)
		return nullptr;
	*db = Connection();
	return *db != nullptr ? (*db)->Prepare(lookupSql, false) : nullptr;
}

bool CDBSettingsReader::Lookup(const std::u16string& key, std::u16string* value)
{
	return LookupValue(key, value);
}

bool CDBSettingsReader::Lookup(const std::string& key, std::string* value)
{
	return LookupValue(key, value);
}

template <typename Text>
bool CDBSettingsReader::LookupValue(const Text& key, Text* value)
{
	IDatabase* db = nullptr;
	IQuery* query = PrepareLookup(&db);
	if (query == nullptr)
		return false;
	query->Bind(key);
	const auto rows = ReadRows(query, key);
	db->ReleaseQuery(query);
	// No row leaves *value untouched and answers false.
	if (rows.empty())
		return false;
	auto found = rows[0].find(ValueColumn(key));
	*value = found != rows[0].end() ? found->second : Text();
	return true;
}

std::vector<std::u16string> CDBSettingsReader::GetKeys()
{
	return {};
}
