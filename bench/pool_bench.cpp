// The thread pool under an action-like load: each client thread submits 4
// tasks and waits for them, round after round. Reports the round trip (the
// benchmark's time per iteration) and the pool threads made per second
// (THREAD_IDs are never reused, so the highest one seen counts every thread).
// Builds against a pool with or without an injected clock (and a transaction
// roll-back), so the same file measures an older tree too.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/clock.h"
#include "server/interface/IThread.h"
#include "server/database/database_registry.h"
#include "server/logging/logger.h"
#include "server/quenlix.h"
#include "server/threads/thread_numbers.h"
#include "server/threads/thread_pool.h"
#include "server/threads/thread_starter.h"

namespace
{
Quenlix& Server()
{
	static Quenlix* server = new Quenlix;
	return *server;
}

std::atomic<THREAD_ID> g_highestThread{0};

// Stands for a small piece of an action's work; notes the thread it ran on.
class NoteThread : public IThread
{
public:
	void Run() override
	{
		const THREAD_ID mine = Server().GetThreadID();
		THREAD_ID seen = g_highestThread.load();
		while (mine > seen && !g_highestThread.compare_exchange_weak(seen, mine))
		{
		}
	}
};

using Roller = std::function<void(THREAD_ID, const std::string&)>;

template <typename Pool = CThreadPool>
Pool* MakePool()
{
	// The tasks here never throw, so nothing is ever rolled back.
	if constexpr (std::is_constructible<Pool, Logger&, ThreadNumbers&, ThreadStarter&, DatabaseRegistry&,
					  platform::Clock&>::value)
		return new Pool(Server().logger(), Server().threadNumbers(), Server().threads(), Server().databases(),
			platform::SystemClock());
	else if constexpr (std::is_constructible<Pool, IServer&, ThreadStarter&, std::function<void(THREAD_ID)>, Roller,
					  platform::Clock&>::value)
		return new Pool(Server(), Server().threads(), Server().ThreadQueryReleaser(),
			Roller([](THREAD_ID, const std::string&) {}), platform::SystemClock());
	else if constexpr (std::is_constructible<Pool, IServer&, std::function<void(THREAD_ID)>, Roller,
					  platform::Clock&>::value)
		return new Pool(Server(), Server().ThreadQueryReleaser(), Roller([](THREAD_ID, const std::string&) {}),
			platform::SystemClock());
	else if constexpr (std::is_constructible<Pool, IServer&, std::function<void(THREAD_ID)>, platform::Clock&>::value)
		return new Pool(Server(), Server().ThreadQueryReleaser(), platform::SystemClock());
	else
		return new Pool(Server(), Server().ThreadQueryReleaser());
}

CThreadPool& Pool()
{
	static CThreadPool* pool = MakePool();
	return *pool;
}

void BM_PoolSubmitFourAndWait(benchmark::State& state)
{
	CThreadPool& pool = Pool();
	NoteThread task;
	const THREAD_ID before = g_highestThread.load();
	for (auto _ : state)
	{
		std::vector<POOL_TICKET> tickets;
		for (int i = 0; i < 4; ++i)
			tickets.push_back(pool.Submit(&task));
		pool.WaitForTickets(tickets, -1);
	}
	if (state.thread_index() == 0)
	{
		state.counters["new_threads"] = benchmark::Counter(static_cast<double>(g_highestThread.load() - before),
			benchmark::Counter::kIsRate);
	}
}
BENCHMARK(BM_PoolSubmitFourAndWait)->Threads(1)->Threads(4)->Threads(16)->Threads(64)->UseRealTime()->MinTime(2.0);
}  // namespace

BENCHMARK_MAIN();
