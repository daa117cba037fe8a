// The busy and lock retry policy's process-wide state: the retry lock with its
// condition and count of waiting connections, and the list of statements being
// written. Every statement of every connection comes through here.
//
// Lock order: the retry lock, then the active-query mutex (LogActiveQueries may
// run while the retry lock is held), never the other way round.
#pragma once

#include <string>

class IServer;

namespace db_retry
{
// Start-up (Quenlix::BuildComponents): the retry lock and its condition, and, after the
// "sqlite" engine is registered, the active-query mutex. Each makes its objects
// once; later calls do nothing. When start-up did not call them (tests), the
// first connection made (CDatabase's constructor) makes them with its server.
// Every operation below runs on a connection, so they are made before it.
void InitRetryLock(IServer& server);
void InitActiveQueryList(IServer& server);

// Takes the retry lock for one call's (or one cursor's) retry state unless
// *lockTaken is already set: IMutex::Lock, count + 1, *lockTaken = true.
// A thread that already holds the lock through another retry state does not
// lock again; it only raises the count, so each Release undoes its own Take and
// the mutex is unlocked when the thread's last take is released.
// Blocks while another thread holds the lock.
void Take(bool* lockTaken);
// Only when *lockTaken: count - 1, NotifyAll, unlock (last take of the thread).
void Release(bool* lockTaken);

// IDatabase::EndTransaction's wait: holds the lock (scoped) and waits until no
// other connection is retrying under it, then sleeps 50 ms (server's SleepMs)
// when it had to wait. The calling thread's own takes are not waited for (they
// could never end).
void WaitForRetryingConnections(IServer& server);

// The count of waiting connections (read under the lock); 0 before the lock
// was made. For tests and diagnostics.
int WaitingCount();

// The active-query list: a text is in it while IQuery::Write runs it. The list
// refers to sql itself, which must stay unchanged until RemoveActiveQuery.
void AddActiveQuery(const std::string& sql);
// Removes the entry that AddActiveQuery(sql) made (one equal to sql).
void RemoveActiveQuery(const std::string& sql);
// Logs "Active query(i): text" for every entry at the given level through the
// server.
void LogActiveQueries(IServer& server, int level);
}  // namespace db_retry
