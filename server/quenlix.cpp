// The server object's core: construction, parameters, thread numbers, the
// request counter, directories, the start signal, stop, fail bits, time and
// threads.
#include "server/quenlix.h"


#include "server/actions/action_output.h"
#include "server/threads/crash_guard.h"
#include "server/database/database_registry.h"
#include "server/database/retry_policy.h"
#include "server/interface/ICondition.h"
#include "server/interface/IMutex.h"
#include "server/interface/ScopedLockGuard.h"
#include "server/logging/logger.h"
#include "platform/clock.h"
#include "server/plugins/plugin_table.h"
#include "server/text/random_source.h"
#include "server/threads/thread_numbers.h"
#include "server/run_state.h"
#include "server/server_core.h"
#include "server/settings/settings_reader.h"
#include "server/files/temp_files.h"
#include "server/threads/thread_starter.h"

namespace
{
	// Atomic, so any thread may read it while another sets it.
	std::atomic<Quenlix*> g_server{nullptr};
}

Quenlix* TheServer() { return g_server.load(); }

void SetTheServer(Quenlix* server)
{
	// Passing null clears both the pointer and the crash guard's pieces.
	g_server.store(server);
	// A crash reports to the process's server object's log and plug-ins.
	SetCrashGuardPieces(server != nullptr ? &server->logger() : nullptr,
		server != nullptr ? &server->plugins() : nullptr);
}

// Each component gets the pieces it uses, made before it: the logger first,
// as every other component may log from its constructor.
Quenlix::Quenlix() : Quenlix(platform::SystemClock()) {}

// Members are built in their declaration order in quenlix.h, not in the order of this list. That
// order puts logger_, threadNumbers_ and random_ before the components handed them, so reordering
// the declarations would hand a component an unbuilt piece.
Quenlix::Quenlix(platform::Clock& clock)
	: clock_(clock),
	  logger_(new Logger),
	  core_(new ServerCore),
	  threadNumbers_(new ThreadNumbers),
	  plugins_(new PluginTable(*logger_, this)),
	  actions_(new ActionOutput(*logger_, *threadNumbers_, ThreadQueryReleaser(), ThreadTransactionRoller())),
	  databases_(new DatabaseRegistry(*logger_)),
	  random_(new RandomSource(*logger_)),
	  tempFiles_(new TempFileNames(*logger_, *random_)),
	  settingsFiles_(new SettingsFileCache),
	  threadStarter_(&GuardedThreads())
{
}

// unique_ptr members are destroyed in reverse declaration order, so logger_ goes last and every
// other component may still log from its destructor.
Quenlix::~Quenlix() = default;

// ServerCore

ServerCore::ServerCore() = default;

ServerCore::~ServerCore() = default;

std::string ServerCore::GetParameter(const std::string& key, const std::string& def)
{
	// parametersLock_ guards the parameters and both directories.
	wendro::MutexLock hold(parametersLock_);
	StrMap::const_iterator it = parameters_.find(key);
	// A key set to the empty string returns that, not def.
	return it != parameters_.end() ? it->second : def;
}

void ServerCore::SetParameter(const std::string& key, const std::string& value)
{
	wendro::MutexLock hold(parametersLock_);
	parameters_[key] = value;
}

void ServerCore::SetParameterMap(const StrMap& params)
{
	wendro::MutexLock hold(parametersLock_);
	// Replaces the whole map, so keys absent from params are gone.
	parameters_ = params;
}

unsigned int ServerCore::GetAndResetRequestCount()
{
	// exchange reads and zeroes in one step, so an increment racing with it is counted either in
	// this result or in the next, never lost.
	return requestCount_.exchange(0);
}

void ServerCore::IncrementRequestCount()
{
	++requestCount_;
}

std::u16string ServerCore::WorkingDir()
{
	wendro::MutexLock hold(parametersLock_);
	return workingDir_;
}

void ServerCore::SetWorkingDir(const std::u16string& dir)
{
	wendro::MutexLock hold(parametersLock_);
	workingDir_ = dir;
}

std::u16string ServerCore::TempDir()
{
	wendro::MutexLock hold(parametersLock_);
	return tempDir_;
}

void ServerCore::SetTempDir(const std::u16string& dir)
{
	wendro::MutexLock hold(parametersLock_);
	tempDir_ = dir;
}

void ServerCore::SignalStarted()
{
	wendro::MutexLock hold(startupLock_);
	started_ = true;
	// started_ is never reset, so a waiter that arrives after this returns at once.
	startupCondition_.SignalAll();
}

void ServerCore::WaitUntilStarted()
{
	wendro::MutexLock hold(startupLock_);
	// The loop rechecks started_ after each wakeup, so a spurious wakeup does not end the wait.
	while (!started_)
		startupCondition_.Wait(hold);
}

// The slots.

std::string Quenlix::GetParameter(const std::string& key, const std::string& def)  // 8
{
	return core_->GetParameter(key, def);
}

std::string Quenlix::GetParameter(const std::string& key)  // 9
{
	// An absent key and a key set to the empty string both give the empty string here.
	return core_->GetParameter(key, "");
}

void Quenlix::SetParameter(const std::string& key, const std::string& value)  // 10
{
	core_->SetParameter(key, value);
}

int64_t Quenlix::NowSeconds()  // 19
{
	return platform::NowSeconds();
}

int64_t Quenlix::TickCountMs()  // 20
{
	return platform::TickCountMs();
}

void Quenlix::SleepMs(unsigned int milliseconds)  // 24
{
	platform::SleepMs(milliseconds);
}

void Quenlix::StartThread(IThread* thread)  // 28
{
	// The slot has no result: a thread the system refuses is said in the log,
	// and its object stays the caller's, never run.
	std::string failure;
	if (!threadStarter_->Start(thread, &failure))
	{
		// fetch_add returns the count before this refusal, so only the first refusal of a run
		// logs. Three refusals in a row write one error line and leave the count at 3.
		if (refusedThreadStarts_.fetch_add(1) == 0)
			Log("StartThread: no thread could be made (" + failure + "); the thread does not run", LL_ERROR);
		return;
	}
	// Reads and zeroes the run. After those three refusals this start logs "after 3 refused
	// starts"; after none, nothing is logged.
	const int refused = refusedThreadStarts_.exchange(0);
	if (refused > 0)
		Log("StartThread: threads start again after " + std::to_string(refused) + " refused starts", LL_INFO);
}

THREAD_ID Quenlix::GetThreadID()  // 42
{
	return threadNumbers_->Current();
}

unsigned int Quenlix::GetAndResetRequestCount()  // 61
{
	return core_->GetAndResetRequestCount();
}

void Quenlix::IncrementRequestCount()  // 62
{
	core_->IncrementRequestCount();
}

std::u16string Quenlix::GetWorkingDir()  // 74
{
	return core_->WorkingDir();
}

void Quenlix::SetTempDir(const std::u16string& dir)  // 75
{
	core_->SetTempDir(dir);
}

void Quenlix::WaitUntilStarted()  // 79
{
	core_->WaitUntilStarted();
}

void Quenlix::RequestStop()  // 80
{
	run_state::StopRunning();
}

void Quenlix::RaiseFailBits(size_t bits)  // 87
{
	core_->RaiseFailBits(bits);
}

void Quenlix::ClearFailBits(size_t bits)  // 88
{
	core_->ClearFailBits(bits);
}

size_t Quenlix::GetFailBits()  // 89
{
	return core_->FailBits();
}

// Host-side operations.

void Quenlix::SetParameterMap(const StrMap& params)
{
	core_->SetParameterMap(params);
}

void Quenlix::SignalStarted()
{
	core_->SignalStarted();
}

void Quenlix::SetWorkingDir(const std::u16string& dir)
{
	core_->SetWorkingDir(dir);
}

std::u16string Quenlix::GetTempDir()
{
	return core_->TempDir();
}

std::function<void(THREAD_ID)> Quenlix::ThreadQueryReleaser()
{
	// Made while this object is still being built, but called only once it
	// is, so the registry exists by then.
	return [this](THREAD_ID tid) { ReleaseThreadQueries(tid); };
}

std::function<void(THREAD_ID, const std::string&)> Quenlix::ThreadTransactionRoller()
{
	// Captures only this, like ThreadQueryReleaser, so the function works only while this object
	// lives.
	return [this](THREAD_ID tid, const std::string& work) { RollBackThreadTransactions(tid, work); };
}
