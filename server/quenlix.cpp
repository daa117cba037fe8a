// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

std::string Quenlix::GetParameter(const std::string&, const std::string&) { return {}; }  // 8
std::string Quenlix::GetParameter(const std::string&) { return {}; }  // 9
void Quenlix::SetParameter(const std::string&, const std::string&) { }  // 10
int64_t Quenlix::NowSeconds() { return {}; }  // 19
int64_t Quenlix::TickCountMs() { return {}; }  // 20
void Quenlix::SleepMs(unsigned int) { }  // 24
void Quenlix::StartThread(IThread*) { }  // 28
THREAD_ID Quenlix::GetThreadID() { return {}; }  // 42
unsigned int Quenlix::GetAndResetRequestCount() { return {}; }  // 61
void Quenlix::IncrementRequestCount() { }  // 62
std::u16string Quenlix::GetWorkingDir() { return {}; }  // 74
void Quenlix::SetTempDir(const std::u16string&) { }  // 75
void Quenlix::WaitUntilStarted() { }  // 79
void Quenlix::RequestStop() { }  // 80
void Quenlix::RaiseFailBits(size_t) { }  // 87
void Quenlix::ClearFailBits(size_t) { }  // 88
size_t Quenlix::GetFailBits() { return {}; }  // 89

#include "action_output.h"
#include "database/database_registry.h"
#include "logger.h"
#include "plugin_table.h"
#include "random_source.h"
#include "server_core.h"

namespace
{
std::atomic<Quenlix*> g_server{nullptr};
}

Quenlix* TheServer() { return g_server.load(); }
void SetTheServer(Quenlix* server) { g_server.store(server); }

Quenlix::Quenlix()
	: logger_(new Logger(*this)),
	  core_(new ServerCore(*this)),
	  plugins_(new PluginTable(*this)),
	  actions_(new ActionOutput(*this)),
	  databases_(new DatabaseRegistry(*this)),
	  random_(new RandomSource(*this))
{
}

Quenlix::~Quenlix() = default;

void Quenlix::SetParameterMap(const StrMap&) {}
void Quenlix::SignalStarted() {}
void Quenlix::SetWorkingDir(const std::u16string&) {}
std::u16string Quenlix::GetTempDir() { return {}; }
