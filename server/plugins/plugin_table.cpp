/*
 * Keeps the plug-in libraries and the plug-in kinds in two sets of tables, each behind its own
 * recursive lock. LoadLibrary opens a library, files its UnloadActions by path and runs its
 * LoadActions with the library lock held through a LibraryHold. UnloadLibrary and UnloadAll run
 * UnloadActions under that same lock. Each held level of that lock is recorded in holds_, and each
 * LoadActions in progress in runningLoads_; AbandonCrashedLoads undoes both after a crash. The
 * kind calls register factories by name, turn a name into a numbered kind, and hand out or reload
 * instances under the plug-in lock.
 */
#include "server/plugins/plugin_table.h"

#include <cxxabi.h>

#include "server/interface/ILock.h"
#include "server/interface/IPluginFactory.h"
#include "server/interface/IPluginInstance.h"
#include "server/logging/log_sink.h"
#include "platform/dynamic_library.h"
#include "server/text/caught_exception.h"

PluginTable::PluginTable(LogSink& log, IServer* plugin_server)
	: log_(log),
	  pluginServer_(plugin_server)
{
}

PluginTable::~PluginTable() = default;

// The analysis sees the hold as the scope's capability; the level itself is
// an ILock of its own, so that AbandonCrashedLoads can give up a crashed
// frame's level.
PluginTable::LibraryHold::LibraryHold(PluginTable& table)
	: table_(table), lock_(table.libraryLock_.get()->LockScoped())
{
	// Pushed only once LockScoped has returned, so holds_ changes only while this level is held.
	table_.holds_.push_back(lock_);
}

PluginTable::LibraryHold::~LibraryHold()
{
	// Popped before Release for the same reason. A crash that skips this destructor leaves the
	// level in holds_ for AbandonCrashedLoads.
	table_.holds_.pop_back();
	lock_->Release();
}

void PluginTable::DropUnfinishedLoad(const RunningLoad& load)
{
	if (load.addedEntry)
		libraries_.erase(load.path);
}

std::vector<std::string> PluginTable::AbandonCrashedLoads()
{
	// Once this thread holds the lock, every recorded level and running load
	// is its own: a thread that ends normally has released and popped them.
	HostLock probe(libraryLock_);
	std::vector<std::string> crashed;
	// Outermost first. When A's LoadActions loads B and B crashes, runningLoads_ holds A then B,
	// both leave the table, and the result is {A, B}.
	for (const RunningLoad& load : runningLoads_)
	{
		DropUnfinishedLoad(load);
		crashed.push_back(load.path);
	}
	runningLoads_.clear();
	while (!holds_.empty())
	{
		ILock* abandoned = holds_.back();
		holds_.pop_back();
		abandoned->Release();
	}
	return crashed;
}

bool PluginTable::LoadLibrary(const std::string& path)
{
	LibraryHold hold(*this);
	int errorNumber = 0;
	std::string errorText;
	void* module = platform::OpenLibrary(path, &errorNumber, &errorText);
	if (module == nullptr)
	{
		log_.Log("Loading DLL \"" + path + "\" failed. Error Code: " + std::to_string(errorNumber) +
			" (" + errorText + ")", LL_INFO);
		return false;
	}
	modules_.push_back(module);
	LoadActionsFunction loadActions =
		reinterpret_cast<LoadActionsFunction>(platform::FindSymbol(module, "LoadActions"));
	UnloadActionsFunction unloadActions =
		reinterpret_cast<UnloadActionsFunction>(platform::FindSymbol(module, "UnloadActions"));
	// insert keeps an existing entry, so a second load of a path leaves the first load's
	// UnloadActions in place and gets addedEntry false.
	const bool addedEntry = libraries_.insert(std::make_pair(path, unloadActions)).second;
	if (loadActions == nullptr)
		return false;
	// Stays recorded when a fault abandons this frame: the crash guard then
	// knows which library's load did not finish.
	runningLoads_.push_back(RunningLoad{path, addedEntry});
	try
	{
		loadActions(pluginServer_);
	}
	catch (abi::__forced_unwind&)
	{
		// Thread cancellation unwinds through here: the record goes but the entry stays, and the
		// unwind is rethrown so it goes on.
		runningLoads_.pop_back();
		throw;
	}
	catch (...)
	{
		// The plug-in's own failure to start: the next libraries still load.
		// What it registered before the throw stays registered.
		log_.Log("LoadActions of \"" + path + "\" threw: " + CaughtExceptionText() +
			". The library counts as not loaded (no UnloadActions for it).", LL_ERROR);
		// back() is this load's record, because every nested load popped its own before returning.
		DropUnfinishedLoad(runningLoads_.back());
		runningLoads_.pop_back();
		return false;
	}
	runningLoads_.pop_back();
	return true;
}

bool PluginTable::UnloadLibrary(const std::string& path)
{
	LibraryHold hold(*this);
	std::map<std::string, UnloadActionsFunction>::iterator it = libraries_.find(path);
	if (it == libraries_.end())
		return false;
	UnloadActionsFunction unloadActions = it->second;
	// Erased before UnloadActions runs, so an UnloadActions that unloads its own path again gets
	// false instead of a second call.
	if (unloadActions != nullptr)
	{
		libraries_.erase(it);
		unloadActions();
	}
	return true;
}

void PluginTable::UnloadAll()
{
	LibraryHold hold(*this);
	std::map<std::string, UnloadActionsFunction> libraries;
	libraries.swap(libraries_);
	for (const auto& entry : libraries)
		if (entry.second != nullptr)
			entry.second();
}

bool PluginTable::RegisterPerThread(IPluginFactory* factory, const std::string& name)
{
	HostLock hold(pluginLock_);
	return perThreadFactories_.insert(std::make_pair(name, factory)).second;
}

bool PluginTable::RegisterShared(IPluginFactory* factory, const std::string& name)
{
	HostLock hold(pluginLock_);
	return sharedFactories_.insert(std::make_pair(name, factory)).second;
}

PLUGIN_ID PluginTable::Instantiate(const std::string& name, const StrMap& params)
{
	HostLock hold(pluginLock_);
	std::map<std::string, IPluginFactory*>::iterator perThread = perThreadFactories_.find(name);
	// A name in both maps is treated as per-thread. No instance is made now; only the factory and
	// params are kept for GetInstance.
	if (perThread != perThreadFactories_.end())
	{
		PLUGIN_ID id = ++pluginCounter_;
		perThreadKinds_[id] = PerThreadKind{perThread->second, params};
		return id;
	}
	std::map<std::string, IPluginFactory*>::iterator shared = sharedFactories_.find(name);
	if (shared != sharedFactories_.end())
	{
		PLUGIN_ID id = ++pluginCounter_;
		StrMap copy = params;
		sharedInstances_[id] = shared->second->CreateInstance(copy);
		return id;
	}
	// -1 for an unknown name, and no id is used up.
	return -1;
}

IPluginInstance* PluginTable::GetInstance(THREAD_ID tid, PLUGIN_ID id)
{
	HostLock hold(pluginLock_);
	std::map<PLUGIN_ID, IPluginInstance*>::iterator shared = sharedInstances_.find(id);
	if (shared != sharedInstances_.end())
		return shared->second;
	std::map<PLUGIN_ID, PerThreadKind>::iterator kind = perThreadKinds_.find(id);
	if (kind == perThreadKinds_.end())
		return nullptr;
	std::map<THREAD_ID, IPluginInstance*>& instances = perThreadInstances_[id];
	std::map<THREAD_ID, IPluginInstance*>::iterator it = instances.find(tid);
	if (it != instances.end())
	{
		it->second->OnAcquire();
		return it->second;
	}
	StrMap params = kind->second.params;
	IPluginInstance* instance = kind->second.factory->CreateInstance(params);
	// Nothing is recorded, so the thread's next request tries the factory again.
	if (instance == nullptr)
		return nullptr;
	instances[tid] = instance;
	instance->OnAcquire();
	return instance;
}

bool PluginTable::Reload(PLUGIN_ID id)
{
	HostLock hold(pluginLock_);
	std::map<PLUGIN_ID, std::map<THREAD_ID, IPluginInstance*>>::iterator perThread = perThreadInstances_.find(id);
	if (perThread != perThreadInstances_.end())
	{
		// Every instance is tried even after one fails. Any failure gives false, and an empty
		// thread map gives true.
		bool all = true;
		for (auto& entry : perThread->second)
			if (!entry.second->Reload())
				all = false;
		return all;
	}
	std::map<PLUGIN_ID, IPluginInstance*>::iterator shared = sharedInstances_.find(id);
	if (shared != sharedInstances_.end())
		return shared->second->Reload();
	return false;
}
