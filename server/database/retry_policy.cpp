#include "server/database/retry_policy.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "server/interface/ICondition.h"
#include "server/interface/IMutex.h"
#include "server/interface/IServer.h"
#include "server/interface/ScopedLockGuard.h"

namespace db_retry
{
namespace
{
struct RetryState
{
	IMutex* lock = nullptr;
	ICondition* condition = nullptr;
	int waiting = 0;  // guarded by lock
};

struct ActiveQueries
{
	IMutex* mutex = nullptr;
	// The texts of the queries whose Write runs; each query outlives its entry.
	std::vector<const std::string*> texts;  // guarded by mutex
};

std::once_flag g_retryOnce;
std::once_flag g_activeOnce;
RetryState g_retry;
ActiveQueries g_active;

// A hold of the active-query mutex for the two list updates that every write
// makes: Lock/Unlock in one scope, without a lock object to allocate.
struct ListHold
{
	explicit ListHold(IMutex* m) : mutex(m) { mutex->Lock(); }
	~ListHold() { mutex->Unlock(); }
	ListHold(const ListHold&) = delete;
	ListHold& operator=(const ListHold&) = delete;
	IMutex* mutex;
};

// Takes of the retry lock by this thread that are not yet released.
thread_local int t_takes = 0;

RetryState& Retry()
{
	return g_retry;
}

ActiveQueries& Active()
{
	return g_active;
}
}  // namespace

void InitRetryLock(IServer& server)
{
	std::call_once(g_retryOnce, [&server] {
		g_retry.lock = server.NewMutex();
		g_retry.condition = server.NewCondition();
	});
}

void InitActiveQueryList(IServer& server)
{
	std::call_once(g_activeOnce, [&server] { g_active.mutex = server.NewMutex(); });
}

void Take(bool* lockTaken)
{
	if (*lockTaken)
		return;
	RetryState& r = Retry();
	if (t_takes == 0)
		r.lock->Lock();
	++t_takes;
	++r.waiting;
	*lockTaken = true;
}

void Release(bool* lockTaken)
{
	if (!*lockTaken)
		return;
	RetryState& r = Retry();
	--r.waiting;
	*lockTaken = false;
	r.condition->NotifyAll();
	if (--t_takes == 0)
		r.lock->Unlock();
}

void WaitForRetryingConnections(IServer& server)
{
	RetryState& r = Retry();
	ScopedLockGuard hold(r.lock->LockScoped());
	if (r.waiting > t_takes)
	{
		while (r.waiting > t_takes)
			r.condition->Wait(&hold, -1);
		server.SleepMs(50);
	}
}

int WaitingCount()
{
	RetryState& r = Retry();
	if (r.lock == nullptr)
		return 0;
	ScopedLockGuard hold(r.lock->LockScoped());
	return r.waiting;
}

void AddActiveQuery(const std::string& sql)
{
	ActiveQueries& a = Active();
	ListHold hold(a.mutex);
	a.texts.push_back(&sql);
}

void RemoveActiveQuery(const std::string& sql)
{
	ActiveQueries& a = Active();
	ListHold hold(a.mutex);
	// This write's own entry: the list then holds the same texts as after
	// removing the first equal one, and never a text whose query is gone.
	auto it = std::find(a.texts.begin(), a.texts.end(), &sql);
	if (it != a.texts.end())
		a.texts.erase(it);
}

void LogActiveQueries(IServer& server, int level)
{
	ActiveQueries& a = Active();
	ScopedLockGuard hold(a.mutex->LockScoped());
	for (size_t i = 0; i < a.texts.size(); ++i)
		server.Log("Active query(" + std::to_string(i) + "): " + *a.texts[i], level);
}
}  // namespace db_retry
