// Plug-in libraries and plug-in kinds of the server object (IServer slots 21,
// 22, 41, 57-60 and UnloadAllPlugins).
//
// Libraries are opened by path and never closed. The library table is guarded
// by its own (recursive) library lock, which is also held while LoadActions and
// UnloadActions run: loading and unloading are serialised, so a stop request
// that arrives during the start-up waits for the LoadActions in progress and
// never runs UnloadActions beside it. LoadActions may load further libraries
// on its own thread, but must not wait for another thread that loads or
// unloads one. A library whose LoadActions threw or crashed is forgotten, so
// its UnloadActions is never called. The library lock is taken before the
// plug-in lock. The kind and instance tables are guarded by the plug-in lock,
// which IS held while IPluginFactory::CreateInstance, IPluginInstance::Reload
// and IPluginInstance::OnAcquire run; it is recursive, so that plug-in code may
// call back into these operations on its own thread. The host never releases
// factories or instances.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/interface/Types.h"
#include "server/locks/host_mutex.h"

class ILock;
class IServer;
class IPluginFactory;
class IPluginInstance;
class LogSink;

class PluginTable
{
public:
	// Logs to log, which must outlive the table. plugin_server is what each
	// library's LoadActions is handed (the host's server object); the table
	// itself calls nothing of it.
	PluginTable(LogSink& log, IServer* plugin_server);
	~PluginTable();
	PluginTable(const PluginTable&) = delete;
	PluginTable& operator=(const PluginTable&) = delete;

	// Any thread (the start-up thread in practice). True when the library was
	// opened and its LoadActions returned; a failed open logs "Loading DLL" with
	// the errno and the loader's message at level 0. A LoadActions that throws
	// is a failed load: false, logged at level 2 with what it threw, and the
	// library leaves the table (no UnloadActions for it), unless an earlier
	// load of the same path had finished.
	bool LoadLibrary(const std::string& path);
	// True when the path is in the table; calls its UnloadActions and drops
	// the entry, unless the library has no UnloadActions (then it stays).
	bool UnloadLibrary(const std::string& path);
	// UnloadActions of every library in ascending path order, then an empty table.
	void UnloadAll();
	// After a crash that abandoned the calling thread's frames (the start-up
	// guard): releases the library lock levels those frames still held, so a
	// later load or unload on another thread does not wait for ever, and
	// forgets the libraries whose LoadActions those frames were running, so
	// that their UnloadActions is never called. Returns those paths, the one
	// that crashed last (a LoadActions may load another library).
	std::vector<std::string> AbandonCrashedLoads();

	// Any thread.
	bool RegisterPerThread(IPluginFactory* factory, const std::string& name);
	bool RegisterShared(IPluginFactory* factory, const std::string& name);
	PLUGIN_ID Instantiate(const std::string& name, const StrMap& params);
	IPluginInstance* GetInstance(THREAD_ID tid, PLUGIN_ID id);
	bool Reload(PLUGIN_ID id);

private:
	typedef void (*UnloadActionsFunction)();
	typedef void (*LoadActionsFunction)(IServer*);

	struct PerThreadKind
	{
		IPluginFactory* factory;
		StrMap params;
	};

	LogSink& log_;
	IServer* const pluginServer_;

	// One level of the library lock, recorded in holds_ while it is held.
	class SCOPED_CAPABILITY LibraryHold
	{
	public:
		explicit LibraryHold(PluginTable& table) ACQUIRE(table.libraryLock_);
		~LibraryHold() RELEASE();
		LibraryHold(const LibraryHold&) = delete;
		LibraryHold& operator=(const LibraryHold&) = delete;

	private:
		PluginTable& table_;
		ILock* lock_;
	};

	// A LoadActions that runs: its path, and whether its load put the path
	// into the table (false when an earlier load of the path had).
	struct RunningLoad
	{
		std::string path;
		bool addedEntry;
	};

	// Forgets a load that did not finish: its entry, when the load made it.
	void DropUnfinishedLoad(const RunningLoad& load) REQUIRES(libraryLock_);

	HostMutex libraryLock_ ACQUIRED_BEFORE(pluginLock_);
	std::vector<ILock*> holds_ GUARDED_BY(libraryLock_);  // the levels its owner holds
	std::vector<RunningLoad> runningLoads_ GUARDED_BY(libraryLock_);  // innermost last
	std::map<std::string, UnloadActionsFunction> libraries_ GUARDED_BY(libraryLock_);
	std::vector<void*> modules_ GUARDED_BY(libraryLock_);

	HostMutex pluginLock_;  // the plug-in lock
	std::map<std::string, IPluginFactory*> perThreadFactories_ GUARDED_BY(pluginLock_);
	std::map<std::string, IPluginFactory*> sharedFactories_ GUARDED_BY(pluginLock_);
	std::map<PLUGIN_ID, PerThreadKind> perThreadKinds_ GUARDED_BY(pluginLock_);
	std::map<PLUGIN_ID, std::map<THREAD_ID, IPluginInstance*>> perThreadInstances_ GUARDED_BY(pluginLock_);
	std::map<PLUGIN_ID, IPluginInstance*> sharedInstances_ GUARDED_BY(pluginLock_);
	int pluginCounter_ GUARDED_BY(pluginLock_) = 0;
};
