#include "server/database/retry_policy.h"

#include <algorithm>
#include <utility>

#include "server/interface/ICondition.h"
#include "server/interface/IServer.h"

namespace
{
// Per thread, the policies whose lock it holds with the flags of the retry
// states that took it; an entry goes with its last take, so a thread holds at
// most a few. A flag is only compared, never read: a state that a throw ended
// leaves its flag behind until its thread's takes are given back.
thread_local std::vector<std::pair<const RetryPolicy*, std::vector<const bool*>>> t_takes;
}  // namespace

RetryPolicy::RetryPolicy(IServer& server, platform::Clock& clock)
	: clock_(clock), lock_(server.NewMutex()), condition_(server.NewCondition()), activeMutex_(server.NewMutex())
{
}

RetryPolicy::~RetryPolicy()
{
	condition_->Release();
}

int RetryPolicy::OwnTakes() const
{
	for (const auto& entry : t_takes)
		if (entry.first == this)
			return static_cast<int>(entry.second.size());
	return 0;
}

std::vector<const bool*>& RetryPolicy::ThreadTakes()
{
	for (auto& entry : t_takes)
		if (entry.first == this)
			return entry.second;
	t_takes.emplace_back(this, std::vector<const bool*>());
	return t_takes.back().second;
}

void RetryPolicy::ForgetThreadTakes()
{
	t_takes.erase(std::remove_if(t_takes.begin(), t_takes.end(),
	                             [this](const std::pair<const RetryPolicy*, std::vector<const bool*>>& e) {
		                             return e.first == this;
	                             }),
	              t_takes.end());
}

void RetryPolicy::Take(bool* lockTaken)
{
	if (*lockTaken)
		return;
	std::vector<const bool*>& takes = ThreadTakes();
	if (takes.empty())
	{
		lockWaiters_.fetch_add(1);
		lock_.Lock();
		lockWaiters_.fetch_sub(1);
	}
	takes.push_back(lockTaken);
	++waiting_;
	*lockTaken = true;
}

void RetryPolicy::Release(bool* lockTaken)
{
	if (!*lockTaken)
		return;
	*lockTaken = false;
	std::vector<const bool*>& takes = ThreadTakes();
	auto own = std::find(takes.begin(), takes.end(), lockTaken);
	if (own == takes.end())
	{
		// Given back when its work threw: the lock may be another's by now.
		if (takes.empty())
			ForgetThreadTakes();
		return;
	}
	takes.erase(own);
	--waiting_;
	condition_->NotifyAll();
	if (takes.empty())
	{
		ForgetThreadTakes();
		lock_.Unlock();
	}
}

int RetryPolicy::GiveBackThreadTakes()
{
	const int takes = OwnTakes();
	if (takes == 0)
		return 0;
	waiting_ -= takes;
	condition_->NotifyAll();
	ForgetThreadTakes();
	lock_.Unlock();
	return takes;
}

void RetryPolicy::WaitForRetryingConnections()
{
	lockWaiters_.fetch_add(1);
	HostLock hold(lock_);
	lockWaiters_.fetch_sub(1);
	const int own = OwnTakes();
	if (waiting_ > own)
	{
		while (waiting_ > own)
			hold.Wait(*condition_, -1);
		Pause(50);
	}
}

int RetryPolicy::WaitingCount()
{
	HostLock hold(lock_);
	return waiting_;
}

int RetryPolicy::LockWaiters() const
{
	return lockWaiters_.load();
}

int RetryPolicy::UnlockWaiters() const
{
	return unlockWaiters_.load();
}

void RetryPolicy::UnlockWaitBegins()
{
	unlockWaiters_.fetch_add(1);
}

void RetryPolicy::UnlockWaitEnds()
{
	unlockWaiters_.fetch_sub(1);
}

void RetryPolicy::AddActiveQuery(const std::string& sql)
{
	HostLock hold(activeMutex_);
	activeTexts_.push_back(&sql);
}

void RetryPolicy::RemoveActiveQuery(const std::string& sql)
{
	HostLock hold(activeMutex_);
	// This write's own entry: the list then holds the same texts as after
	// removing the first equal one, and never a text whose query is gone.
	auto it = std::find(activeTexts_.begin(), activeTexts_.end(), &sql);
	if (it != activeTexts_.end())
		activeTexts_.erase(it);
}

void RetryPolicy::LogActiveQueries(IServer& server, int level)
{
	HostLock hold(activeMutex_);
	for (size_t i = 0; i < activeTexts_.size(); ++i)
		server.Log("Active query(" + std::to_string(i) + "): " + *activeTexts_[i], level);
}
