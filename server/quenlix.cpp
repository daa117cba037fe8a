// The server object's core: construction, parameters, thread numbers, the
// request counter, directories, the start signal, stop, fail bits, time and
// threads.
#include "server/quenlix.h"

#include <chrono>
#include <thread>

#include "server/action_output.h"
#include "server/database/database_registry.h"
#include "server/database/retry_policy.h"
#include "server/interface/ICondition.h"
#include "server/interface/IMutex.h"
#include "server/interface/ScopedLockGuard.h"
#include "server/logger.h"
#include "platform/clock.h"
#include "server/plugin_table.h"
#include "server/random_source.h"
#include "server/run_state.h"
#include "server/server_core.h"
#include "server/settings_reader.h"
#include "server/temp_files.h"
#include "server/thread_starter.h"

namespace
{
	std::atomic<Quenlix*> g_server{nullptr};
	std::atomic<uint64_t> g_coreSerials{0};

	// The calling thread's number, and the server core that gave it.
	struct ThreadNumber
	{
		uint64_t core = 0;
		THREAD_ID number = 0;
	};
	thread_local ThreadNumber t_threadNumber;
}

Quenlix* TheServer() { return g_server.load(); }
void SetTheServer(Quenlix* server) { g_server.store(server); }

// The logger comes first: every other component may log from its constructor.
Quenlix::Quenlix()
	: logger_(new Logger(*this)),
	  core_(new ServerCore),
	  plugins_(new PluginTable(*this)),
	  actions_(new ActionOutput(*this, ThreadQueryReleaser(), ThreadTransactionRoller())),
	  databases_(new DatabaseRegistry(*this)),
	  random_(new RandomSource(*this)),
	  settingsFiles_(new SettingsFileCache(*this)),
	  threadStarter_(&GuardedThreads())
{
	// In the body: the tag asks this object for the time and random bytes.
	tempFiles_.reset(new TempFileNames(*this));
}

Quenlix::~Quenlix() = default;

// ServerCore

ServerCore::ServerCore() : serial_(++g_coreSerials)
{
}

ServerCore::~ServerCore() = default;

std::string ServerCore::GetParameter(const std::string& key, const std::string& def)
{
	wendro::MutexLock hold(parametersLock_);
	StrMap::const_iterator it = parameters_.find(key);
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
	parameters_ = params;
}

THREAD_ID ServerCore::ThreadId()
{
	// Every request asks; only a thread's first call counts.
	ThreadNumber& mine = t_threadNumber;
	if (mine.core != serial_)
	{
		mine.core = serial_;
		mine.number = ++threadCounter_;
	}
	return mine.number;
}

unsigned int ServerCore::GetAndResetRequestCount()
{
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
	startupCondition_.SignalAll();
}

void ServerCore::WaitUntilStarted()
{
	wendro::MutexLock hold(startupLock_);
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
	return core_->GetParameter(key, "");
}

void Quenlix::SetParameter(const std::string& key, const std::string& value)  // 10
{
	core_->SetParameter(key, value);
}

int64_t Quenlix::NowSeconds()  // 19
{
	return std::chrono::duration_cast<std::chrono::seconds>(
		std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t Quenlix::TickCountMs()  // 20
{
	return platform::TickCountMs();
}

void Quenlix::SleepMs(unsigned int milliseconds)  // 24
{
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Quenlix::StartThread(IThread* thread)  // 28
{
	// The slot has no result: a thread the system refuses is said in the log,
	// and its object stays the caller's, never run.
	std::string failure;
	if (!threadStarter_->Start(thread, &failure))
		Log("StartThread: no thread could be made (" + failure + "); the thread does not run", LL_ERROR);
}

THREAD_ID Quenlix::GetThreadID()  // 42
{
	return core_->ThreadId();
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
	return [this](THREAD_ID tid, const std::string& work) { RollBackThreadTransactions(tid, work); };
}
