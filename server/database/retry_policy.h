// The busy and lock retry policy's state: the retry lock with its condition and
// count of waiting connections, and the list of statements being written.
// Every statement of every connection made with one policy comes through it;
// the server object owns the process's one and hands it to the "sqlite" engine.
//
// Lock order: the retry lock, then the active-query mutex (LogActiveQueries may
// run while the retry lock is held), never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server/locks/host_mutex.h"

class ICondition;
class IServer;

class RetryPolicy
{
public:
	// Makes the retry lock, its condition and the active-query mutex with the
	// server. Its pauses (Pause, the end of a transaction's wait) take their
	// time on clock. The policy outlives every connection made with it, the
	// clock outlives the policy.
	RetryPolicy(IServer& server, platform::Clock& clock);
	~RetryPolicy();
	RetryPolicy(const RetryPolicy&) = delete;
	RetryPolicy& operator=(const RetryPolicy&) = delete;

	// Takes the retry lock for one call's (or one cursor's) retry state unless
	// *lockTaken is already set: IMutex::Lock, count + 1, *lockTaken = true.
	// A thread that already holds the lock through another retry state does not
	// lock again; it only raises the count, so each Release undoes its own Take and
	// the mutex is unlocked when the thread's last take is released.
	// Blocks while another thread holds the lock.
	//
	// Unchecked by the lock analysis, with Release: the lock is taken in one
	// call and given back in another (a later step of the same Prepare,
	// Execute or read, or the destruction of a cursor's query), which no
	// scope shows. What it guards, waiting_, is touched only here, in Release,
	// in GiveBackThreadTakes and under a HostLock.
	void Take(bool* lockTaken) NO_THREAD_SAFETY_ANALYSIS;
	// Only when *lockTaken: count - 1, NotifyAll, unlock (last take of the thread).
	// A take given back by GiveBackThreadTakes only clears *lockTaken.
	void Release(bool* lockTaken) NO_THREAD_SAFETY_ANALYSIS;
	// For a thread whose work left by a throw: gives back every take of the lock
	// the thread still holds (a cursor of a query that the work kept), as their
	// own releases would. The retry states that made them may live on: their
	// later Release only clears their flag. The number of takes given back.
	// Unchecked as Take and Release: it unlocks what earlier calls took.
	int GiveBackThreadTakes() NO_THREAD_SAFETY_ANALYSIS;

	// IDatabase::EndTransaction's wait: holds the lock (scoped) and waits until no
	// other connection is retrying under it, then pauses 50 ms when it had to
	// wait. The calling thread's own takes are not waited for (they could never
	// end).
	void WaitForRetryingConnections();

	// Blocks the calling thread for ms on the policy's clock: the pause of a
	// write after a refused unlock wait, of a backup step.
	void Pause(int64_t ms) { clock_.SleepMs(ms); }

	// The count of waiting connections (read under the lock). For tests and
	// diagnostics.
	int WaitingCount();

	// Snapshots for tests that wait until a connection is blocked, read without
	// the retry lock: a connection blocked in an unlock wait may hold that lock,
	// so WaitingCount would block with it. Never a basis for decisions.
	// The threads now taking the retry lock and not yet holding it (Take's lock,
	// the scoped hold of WaitForRetryingConnections): while another thread holds
	// it, those are blocked.
	int LockWaiters() const;
	// The connections now waiting for an unlock notice (between the
	// registration's success and the notice).
	int UnlockWaiters() const;
	// Bracket one connection's wait for an unlock notice; CDatabase calls them
	// around its wait, on the waiting thread.
	void UnlockWaitBegins();
	void UnlockWaitEnds();

	// The active-query list: a text is in it while IQuery::Write runs it. The list
	// refers to sql itself, which must stay unchanged until RemoveActiveQuery.
	void AddActiveQuery(const std::string& sql);
	// Removes the entry that AddActiveQuery(sql) made (one equal to sql).
	void RemoveActiveQuery(const std::string& sql);
	// Logs "Active query(i): text" for every entry at the given level through the
	// server.
	void LogActiveQueries(IServer& server, int level) EXCLUDES(activeMutex_);

private:
	// This thread's takes of this policy's lock that are not yet released:
	// the flags of the retry states that took it, one per take.
	int OwnTakes() const;
	std::vector<const bool*>& ThreadTakes();
	void ForgetThreadTakes();

	platform::Clock& clock_;
	HostMutex lock_ ACQUIRED_BEFORE(activeMutex_);  // the retry lock
	ICondition* condition_;                          // waited on with lock_
	int waiting_ GUARDED_BY(lock_) = 0;
	std::atomic<int> lockWaiters_{0};
	std::atomic<int> unlockWaiters_{0};
	HostMutex activeMutex_;
	// The texts of the queries whose Write runs; each query outlives its entry.
	std::vector<const std::string*> activeTexts_ GUARDED_BY(activeMutex_);
};
