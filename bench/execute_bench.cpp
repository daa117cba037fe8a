// IServer::Execute of an action that writes 100 bytes into a
// CStringOutputStream (target: under 2 us per call), and thread-pool round
// trips of an empty task (RunAndWait; target: under 50 us).
#include <string>

#include <benchmark/benchmark.h>

#include "server/interface/IActionHandler.h"
#include "server/interface/IThread.h"
#include "server/quenlix.h"
#include "server/actions/string_output_stream.h"
#include "server/logging/logger.h"
#include "server/threads/thread_pool.h"
#include "platform/clock.h"

namespace
{

class HundredBytes : public IActionHandler
{
public:
	// Keeps the server so that Handle can write through it.
	explicit HundredBytes(IServer& server) : server_(server) {}
	void Release() override {}
	// Ignores its maps and writes the 100 'b' bytes through the server under the thread id it was
	// given.
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override { server_.Write(tid, bytes_); }
	std::u16string Name() override { return u"bench"; }

private:
	IServer& server_;
	const std::string bytes_ = std::string(100, 'b');
};

class EmptyTask : public IThread
{
public:
	void Run() override {}
};

Quenlix& Server()
{
	static Quenlix* server = new Quenlix;  // never destroyed, as in Server
	return *server;
}

void BM_ExecuteWrite100(benchmark::State& state)
{
	Quenlix& server = Server();
	// Static, along with the flag below, so the action is registered once even though the
	// benchmark function is entered again for each run.
	static HundredBytes action(server);
	static bool registered = false;
	if (!registered)
	{
		// The action is registered inside group "b", the group Execute names below together with
		// the handler's name "bench".
		server.SetActionGroup(u"b");
		server.RegisterAction(&action);
		server.ResetActionGroup();
		registered = true;
	}
	WStrMap get, post;
	StrMap params;
	for (auto _ : state)
	{
		// A fresh stream for each call, so the output does not keep growing across iterations.
		CStringOutputStream out;
		benchmark::DoNotOptimize(server.Execute(u"bench", u"b", get, post, params, &out));
		benchmark::DoNotOptimize(out.Text().size());
	}
}
BENCHMARK(BM_ExecuteWrite100);

void BM_PoolRunAndWait(benchmark::State& state)
{
	// Built once and never deleted, with the server's logger, thread numbering, starter and
	// databases.
	static CThreadPool* pool = new CThreadPool(Server().logger(), Server().threadNumbers(), Server().threads(), Server().databases(),
		platform::SystemClock());
	EmptyTask task;
	for (auto _ : state)
		benchmark::DoNotOptimize(pool->RunAndWait(&task));
}
// Real time is used because the task runs on a pool thread, whose work the calling thread's CPU
// time would not show.
BENCHMARK(BM_PoolRunAndWait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
