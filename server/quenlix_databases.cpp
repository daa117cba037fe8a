// The database slots of the server object (32, 33, 36-39, 76-78).
#include "server/quenlix.h"

#include "server/database/database_registry.h"
#include "server/database/db_settings_reader.h"

// Reads from a database handle the caller already holds; the overload below instead passes the
// thread and database identifier on to the registry. Each call allocates a new reader.
ISettingsReader* Quenlix::NewDatabaseSettingsReader(IDatabase* db, const std::string& table,
	const std::string& sql)  // 32
{
	return new CDBSettingsReader(db, table, sql);
}

ISettingsReader* Quenlix::NewDatabaseSettingsReader(THREAD_ID tid, DATABASE_ID pIdentifier,
	const std::string& table, const std::string& sql)  // 33
{
	return new CDBSettingsReader(databases(), tid, pIdentifier, table, sql);
}

// All these slots go to the one registry that databases() returns; GetDatabase takes the thread as
// well as the identifier, while CloseThreadDatabases works by thread alone.
bool Quenlix::OpenDatabase(const std::string& file, DATABASE_ID pIdentifier, const std::string& engine)  // 36
{
	return databases().OpenDatabase(file, pIdentifier, engine);
}

IDatabase* Quenlix::GetDatabase(THREAD_ID tid, DATABASE_ID pIdentifier)  // 37
{
	return databases().GetDatabase(tid, pIdentifier);
}

void Quenlix::CloseAllDatabases()  // 38
{
	databases().CloseAll();
}

void Quenlix::CloseThreadDatabases(THREAD_ID tid)  // 39
{
	databases().CloseThread(tid);
}

// The engine name registered here is what the engine argument of OpenDatabase and
// HasDatabaseEngine refers to.
void Quenlix::RegisterDatabaseEngine(const std::string& engine, IDatabaseFactory* factory)  // 76
{
	databases().RegisterEngine(engine, factory);
}

bool Quenlix::HasDatabaseEngine(const std::string& engine)  // 77
{
	return databases().HasEngine(engine);
}

bool Quenlix::AddAttachedDatabase(const std::string& file, const std::string& alias,
	DATABASE_ID pIdentifier)  // 78
{
	return databases().AddAttachedDatabase(file, alias, pIdentifier);
}

void Quenlix::ReleaseThreadQueries(THREAD_ID tid)
{
	databases().ReleaseThreadQueries(tid);
}

void Quenlix::RollBackThreadTransactions(THREAD_ID tid, const std::string& work)
{
	databases().RollBackThreadTransactions(tid, work);
}
