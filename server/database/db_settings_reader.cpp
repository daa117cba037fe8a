#include "db_settings_reader.h"

#include "../interface/IDatabase.h"
#include "../interface/IQuery.h"
#include "../interface/IServer.h"

CDBSettingsReader::CDBSettingsReader(IServer& server, THREAD_ID tid, DATABASE_ID id,
	const std::string& tableName, const std::string& sql)
	: table(tableName)
{
	PrepareLookup(server.GetDatabase(tid, id), sql);
}

CDBSettingsReader::CDBSettingsReader(IDatabase* db, const std::string& tableName, const std::string& sql)
	: table(tableName)
{
	PrepareLookup(db, sql);
}

void CDBSettingsReader::PrepareLookup(IDatabase* db, const std::string& sql)
{
	if (db == nullptr)
		return;
	lookupQuery = db->Prepare(sql.empty() ? "SELECT value FROM " + table + " WHERE key=?" : sql, true);
}

bool CDBSettingsReader::Lookup(const std::u16string& key, std::u16string* value)
{
	if (lookupQuery == nullptr)
		return false;
	lookupQuery->Bind(key);
	const std::vector<WStrMap> rows = lookupQuery->Read(nullptr);
	lookupQuery->Reset();
	if (rows.empty())
		return false;
	auto found = rows[0].find(u"value");
	*value = found != rows[0].end() ? found->second : std::u16string();
	return true;
}

bool CDBSettingsReader::Lookup(const std::string& key, std::string* value)
{
	if (lookupQuery == nullptr)
		return false;
	lookupQuery->Bind(key);
	const std::vector<StrMap> rows = lookupQuery->ReadN(nullptr);
	lookupQuery->Reset();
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
