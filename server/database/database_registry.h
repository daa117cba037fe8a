#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/interface/IDatabaseInt.h"
#include "server/interface/Types.h"
#include "server/locks/host_mutex.h"

class IDatabase;
class IDatabaseFactory;
class LogSink;

// The server's databases: engines by name, and per DATABASE_ID the file, the
// attach list and one connection per THREAD_ID (owned here). Every operation
// may be called from any thread and takes the databases lock for its whole run,
// also while a new connection is opened. The connections themselves are used
// without that lock, each only by its own thread. Records are never removed.
// Logs to the log given, which must outlive it.
class DatabaseRegistry
{
public:
	explicit DatabaseRegistry(LogSink& log);
	~DatabaseRegistry();
	DatabaseRegistry(const DatabaseRegistry&) = delete;
	DatabaseRegistry& operator=(const DatabaseRegistry&) = delete;

	// Registers or replaces an engine; the factory is never released here.
	void RegisterEngine(const std::string& engine, IDatabaseFactory* factory);
	bool HasEngine(const std::string& engine);
	// False (logged) when the id is taken or the engine unknown. Opens nothing.
	bool OpenDatabase(const std::string& file, DATABASE_ID id, const std::string& engine);
	// False (not logged) for an unknown id; a pair already listed is kept once.
	bool AddAttachedDatabase(const std::string& file, const std::string& alias, DATABASE_ID id);
	// The thread's connection, opened on first use; null (logged) on failure.
	IDatabase* GetDatabase(THREAD_ID tid, DATABASE_ID id);
	// Destroys every connection of every thread; no other thread may be using one.
	void CloseAll();
	// Destroys the thread's connections.
	void CloseThread(THREAD_ID tid);
	// IDatabase::ReleaseOwnedQueries on each of the thread's connections.
	void ReleaseThreadQueries(THREAD_ID tid);
	// After the thread's work (an action, a pool task; work names it, as
	// "Action [name]") left by a throw: rolls back every transaction still
	// open on the thread's connections of the "sqlite" engine, one line each
	// "<work> threw inside a transaction on database \"<file>\": rolled back"
	// (level 1), or "...: the rollback failed" (level 2). Before that, reads
	// left unfinished on them are reset; after it, the takes of the retry lock
	// that the thread still holds are given back, with the line "<work> threw
	// while a cursor still held the database retry lock: released" (level 1).
	// All of it runs without the databases lock.
	void RollBackThreadTransactions(THREAD_ID tid, const std::string& work);

private:
	struct Record
	{
		IDatabaseFactory* factory = nullptr;
		std::string file;
		std::map<THREAD_ID, IDatabase*> connections;  // owned
		IDatabaseInt::AttachList attach;
	};

	LogSink& log_;
	HostMutex lock_;  // the databases lock
	std::map<std::string, IDatabaseFactory*> engines_ GUARDED_BY(lock_);
	std::map<DATABASE_ID, Record> databases_ GUARDED_BY(lock_);
};
