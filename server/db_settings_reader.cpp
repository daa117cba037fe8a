/*
 * Reads one setting at a time from a database table by key, through a prepared lookup statement.
 * The connection comes either from the server, using the stored thread and database id, or from a
 * connection handed in. Each constructor prepares the statement once to test it and records the
 * result in usable. Every Lookup then prepares it again, binds the key, reads the rows, releases
 * the query and returns the first row's "value" column.
 */
#include "server/db_settings_reader.h"

#include "server/interface/IDatabase.h"
#include "server/interface/IQuery.h"
#include "server/interface/IServer.h"

namespace
{
std::string LookupText(const std::string& table, const std::string& sql)
{
	// With empty sql and table "settings" this yields "SELECT value FROM settings WHERE key=?";
	// any other sql is used unchanged.
	return sql.empty() ? "SELECT value FROM " + table + " WHERE key=?" : sql;
}
}  // namespace

CDBSettingsReader::CDBSettingsReader(IServer& owner, THREAD_ID tid, DATABASE_ID id,
	const std::string& tableName, const std::string& sql)
	: table(tableName), lookupSql(LookupText(tableName, sql)), server(&owner), thread(tid), database(id)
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
	// Set before the test, because PrepareLookup returns null at once while usable is false.
	usable = true;
	IDatabase* connection = nullptr;
	IQuery* query = PrepareLookup(&connection);
	usable = query != nullptr;
	if (query != nullptr)
		connection->ReleaseQuery(query);
}

IDatabase* CDBSettingsReader::Connection()
{
	// A server, when given, wins over givenConnection.
	return server != nullptr ? server->GetDatabase(thread, database) : givenConnection;
}

IQuery* CDBSettingsReader::PrepareLookup(IDatabase** db)
{
	if (!usable)
		return nullptr;
	*db = Connection();
	// Prepared unowned (false), so each caller must hand the query back to ReleaseQuery itself.
	return *db != nullptr ? (*db)->Prepare(lookupSql, false) : nullptr;
}

bool CDBSettingsReader::Lookup(const std::u16string& key, std::u16string* value)
{
	IDatabase* db = nullptr;
	IQuery* query = PrepareLookup(&db);
	if (query == nullptr)
		return false;
	query->Bind(key);
	const std::vector<WStrMap> rows = query->Read(nullptr);
	db->ReleaseQuery(query);
	// No row means a missing key or a failed read; both answer false.
	if (rows.empty())
		return false;
	// Only the first row counts; a row without a value column still answers true, with an empty
	// string.
	auto found = rows[0].find(u"value");
	*value = found != rows[0].end() ? found->second : std::u16string();
	return true;
}

// Same steps as the UTF-16 overload, with narrow keys and rows.
bool CDBSettingsReader::Lookup(const std::string& key, std::string* value)
{
	IDatabase* db = nullptr;
	IQuery* query = PrepareLookup(&db);
	if (query == nullptr)
		return false;
	query->Bind(key);
	const std::vector<StrMap> rows = query->ReadN(nullptr);
	db->ReleaseQuery(query);
	if (rows.empty())
		return false;
	auto found = rows[0].find("value");
	*value = found != rows[0].end() ? found->second : std::string();
	return true;
}

std::vector<std::u16string> CDBSettingsReader::GetKeys()
{
	return {};
}
