/*
 * Holds the server's database engines by name and, per DATABASE_ID, a file, an attach list and one
 * connection per THREAD_ID. OpenDatabase only records the file and factory; GetDatabase opens the
 * thread's connection on its first call and hands back the same one afterwards. CloseThread,
 * CloseAll and the destructor delete connections; ReleaseThreadQueries and
 * RollBackThreadTransactions act on one thread's connections after its work ends.
 */
#include "server/database/database_registry.h"

#include <algorithm>

#include "server/database/retry_policy.h"
#include "server/database/sqlite_database.h"
#include "server/interface/IDatabaseFactory.h"
#include "server/interface/Types.h"
#include "server/logging/log_sink.h"

DatabaseRegistry::DatabaseRegistry(LogSink& log) : log_(log)
{
}

DatabaseRegistry::~DatabaseRegistry()
{
	// Connections of threads that never closed them go with the server object.
	for (auto& record : databases_)
	{
		for (auto& connection : record.second.connections)
			delete connection.second;
	}
}

void DatabaseRegistry::RegisterEngine(const std::string& engine, IDatabaseFactory* factory)
{
	HostLock hold(lock_);
	engines_[engine] = factory;
}

bool DatabaseRegistry::HasEngine(const std::string& engine)
{
	HostLock hold(lock_);
	return engines_.count(engine) != 0;
}

bool DatabaseRegistry::OpenDatabase(const std::string& file, DATABASE_ID id, const std::string& engine)
{
	HostLock hold(lock_);
	// An id is accepted once: a second call with it, even for another file or engine, is refused
	// and the first record stays.
	if (databases_.count(id) != 0)
	{
		log_.Log("Database already openend", LL_ERROR);
		return false;
	}
	auto factory = engines_.find(engine);
	if (factory == engines_.end())
	{
		log_.Log("Database engine not found", LL_ERROR);
		return false;
	}
	// The record is made only after both checks pass, so a refused call adds nothing.
	Record& record = databases_[id];
	record.factory = factory->second;
	record.file = file;
	return true;
}

bool DatabaseRegistry::AddAttachedDatabase(const std::string& file, const std::string& alias, DATABASE_ID id)
{
	HostLock hold(lock_);
	auto record = databases_.find(id);
	if (record == databases_.end())
		return false;
	// The list is read only when a connection opens, so connections already open never see a pair
	// added now.
	IDatabaseInt::AttachList& attach = record->second.attach;
	const auto pair = std::make_pair(file, alias);
	if (std::find(attach.begin(), attach.end(), pair) == attach.end())
		attach.push_back(pair);
	return true;
}

IDatabase* DatabaseRegistry::GetDatabase(THREAD_ID tid, DATABASE_ID id)
{
	HostLock hold(lock_);
	auto found = databases_.find(id);
	if (found == databases_.end())
	{
		log_.Log("Database with identifier \"" + std::to_string(id) + "\" couldn't be opened", LL_ERROR);
		return nullptr;
	}
	Record& record = found->second;
	auto existing = record.connections.find(tid);
	if (existing != record.connections.end())
		return existing->second;
	// The open runs under the databases lock, so a slow open holds up every other registry call.
	IDatabaseInt* connection = record.factory->NewConnection();
	if (connection == nullptr || !connection->Open(record.file, record.attach))
	{
		// A connection that failed to open is given back with Release and not stored, so the
		// thread's next call for this id tries again.
		if (connection != nullptr)
			connection->Release();
		log_.Log("Database \"" + record.file + "\" couldn't be opened", LL_ERROR);
		return nullptr;
	}
	record.connections[tid] = connection;
	return connection;
}

void DatabaseRegistry::CloseAll()
{
	log_.Log("Destroying all databases...", LL_DEBUG);
	HostLock hold(lock_);
	for (auto& record : databases_)
	{
		for (auto& connection : record.second.connections)
			delete connection.second;
		// The records stay, so GetDatabase can open fresh connections afterwards.
		record.second.connections.clear();
	}
}

void DatabaseRegistry::CloseThread(THREAD_ID tid)
{
	HostLock hold(lock_);
	for (auto& record : databases_)
	{
		auto connection = record.second.connections.find(tid);
		if (connection != record.second.connections.end())
		{
			// Erased as well as deleted, so this thread's next GetDatabase opens a new connection.
			delete connection->second;
			record.second.connections.erase(connection);
		}
	}
}

void DatabaseRegistry::ReleaseThreadQueries(THREAD_ID tid)
{
	HostLock hold(lock_);
	for (auto& record : databases_)
	{
		auto connection = record.second.connections.find(tid);
		if (connection != record.second.connections.end())
			connection->second->ReleaseOwnedQueries();
	}
}

void DatabaseRegistry::RollBackThreadTransactions(THREAD_ID tid, const std::string& work)
{
	// Pairs of file and connection, gathered under the lock; the file is kept for the log lines.
	std::vector<std::pair<std::string, CDatabase*>> mine;
	{
		HostLock hold(lock_);
		for (auto& record : databases_)
		{
			auto connection = record.second.connections.find(tid);
			if (connection == record.second.connections.end())
				continue;
			// Only the host's own engine can tell an open transaction.
			CDatabase* db = dynamic_cast<CDatabase*>(connection->second);
			if (db != nullptr)
				mine.emplace_back(record.second.file, db);
		}
	}
	// Outside the lock: a rollback waits for the connections retrying under
	// the retry lock, and a thread that holds that lock (a cursor) may be
	// asking the registry for a connection.
	std::vector<RetryPolicy*> policies;
	for (const auto& entry : mine)
	{
		entry.second->ResetUnfinishedReads();
		// Several connections may share one retry policy; it is listed once, so its takes are
		// given back once.
		if (std::find(policies.begin(), policies.end(), &entry.second->Retry()) == policies.end())
			policies.push_back(&entry.second->Retry());
		// A connection without an open transaction still had its reads reset and its policy
		// listed.
		if (!entry.second->TransactionOpen())
			continue;
		const std::string line = work + " threw inside a transaction on database \"" + entry.first + "\": ";
		if (entry.second->RollBack())
			log_.Log(line + "rolled back", LL_WARNING);
		else
			log_.Log(line + "the rollback failed", LL_ERROR);
	}
	// A cursor of a query the work kept may hold the retry lock: every other
	// connection that meets a busy answer would wait for it for ever.
	int given = 0;
	for (RetryPolicy* policy : policies)
		given += policy->GiveBackThreadTakes();
	if (given > 0)
		log_.Log(work + " threw while a cursor still held the database retry lock: released", LL_WARNING);
}
