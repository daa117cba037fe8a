// The host's one thread pool for plug-in tasks (IServer::GetThreadPool).
//
// A thread is started whenever a task arrives and no thread is free; a thread
// ends when the queue is empty, more than two threads are idle and it has
// itself been idle for kIdleEndMs on the pool's clock: a steady load keeps the
// threads it needs (and their per-thread databases), while an idle pool still
// shrinks to two idle threads. After each
// task the pool thread releases the prepared queries of its database
// connections and when it ends it closes them (both in the database registry
// it is given). Tasks are not owned: the pool only calls
// IThread::Run. A task that throws is logged ("Thread pool task <ticket>
// threw: <what>", level 2), the transactions it left open on the thread's
// connections are rolled back, and it counts as done; the process goes on.
//
// When the system allows no more threads the pool never throws: the task
// stays queued for a pool thread that finishes its task; with no pool thread
// at all, or when a pool thread submits it (it may wait for it), the task runs
// on the submitting thread before Submit returns, with that thread's
// THREAD_ID. One warning says when starting threads starts to fail, one info
// line with the count when a thread starts again.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/annotated_mutex.h"
#include "platform/clock.h"
#include "server/interface/IThread.h"
#include "server/interface/IThreadPool.h"
#include "server/interface/Types.h"

class CPoolThread;
class DatabaseRegistry;
class LogSink;
class ThreadNumbers;
class ThreadStarter;

class CThreadPool final : public IThreadPool
{
public:
	// How long a thread idles before it may end (when more than two idle).
	static constexpr int64_t kIdleEndMs = 2000;

	// Every piece must outlive the pool. Its threads are started with threads
	// and numbered with numbers; its lines go to log. After each task a pool
	// thread releases its prepared queries in databases, and then, when the
	// task threw, rolls back its transactions there, naming "Thread pool task
	// <ticket>"; an ending pool thread closes its connections there.
	// Time-outs and idle times are kept on clock.
	CThreadPool(LogSink& log, ThreadNumbers& numbers, ThreadStarter& threads, DatabaseRegistry& databases,
		platform::Clock& clock);
	// Never runs in Server (the pool lives as long as the process). Tests: waits
	// until the queued tasks have run and every pool thread has ended. No other
	// call may be running or follow.
	~CThreadPool();
	CThreadPool(const CThreadPool&) = delete;
	CThreadPool& operator=(const CThreadPool&) = delete;

	// All safe to call from any thread, pool threads included (a task waiting
	// for a later task is fine: a busy pool grows).
	POOL_TICKET Submit(IThread* task) override EXCLUDES(lock_);
	bool RunAndWait(IThread* task) override EXCLUDES(lock_);
	bool IsRunning(POOL_TICKET ticket) override EXCLUDES(lock_);
	bool WaitForTicket(POOL_TICKET ticket, int timeout_ms = -1) override EXCLUDES(lock_);
	// Each caller waits on a condition variable of its own, registered with
	// every listed ticket still running; the time-out is measured on the pool's clock.
	// A caller that would wait first looks for about 20 us, without the lock,
	// whether a task finishes.
	bool WaitForTickets(const std::vector<POOL_TICKET>& tickets, int timeout_ms = -1) override EXCLUDES(lock_);

	// Tests and diagnostics, each read under the pool's lock:
	// pool threads started and not yet told to end;
	int ThreadCount();
	// pool threads started since the pool was made;
	int ThreadsStarted();
	// idle threads waiting for their idle time to run out (they end then,
	// unless a task or the count of idle threads keeps them);
	int ThreadsDueToEnd();
	// callers inside WaitForTickets that wait for a ticket.
	int TicketWaiters();

private:
	friend class CPoolThread;

	// Pool thread side, under lock_: reports finished (0: none), then waits for
	// the next task. False: the thread is to end; it is already out of the
	// threads and the count, and calls ThreadEnded as its very last step.
	bool NextTask(CPoolThread* self, POOL_TICKET finished, IThread** task, POOL_TICKET* ticket) EXCLUDES(lock_);
	void ThreadEnded() EXCLUDES(lock_);
	// The ticket's task has run; its waiters wake.
	void Finished(POOL_TICKET ticket) REQUIRES(lock_);
	// Submit's part when no thread could be started for the task (logged once
	// per run of failures: *logLine, for after the lock). True when the caller
	// must run it itself.
	bool NoThreadStarted(const std::string& failure, std::string* logLine) REQUIRES(lock_);
	// Runs the task on the calling thread, as a pool thread would. Returns
	// "Thread pool task <ticket>" when it threw (logged), else "".
	std::string RunTask(IThread* task, POOL_TICKET ticket) EXCLUDES(lock_);

	// Waits on workSignal_ until a task is queued, the pool closes or, when
	// dueAt is not negative, the pool's clock reaches dueAt.
	void WaitForWork(wendro::MutexLock& guard, int64_t dueAt) REQUIRES(lock_);
	// One of the tickets is still queued or running.
	bool AnyPending(const std::vector<POOL_TICKET>& tickets) REQUIRES(lock_);

	LogSink& log_;
	ThreadNumbers& numbers_;
	ThreadStarter& starter_;
	DatabaseRegistry& databases_;
	platform::Clock& clock_;
	// The pool's own lock, never held while another is taken and never by a
	// task: a plain mutex.
	wendro::Mutex lock_;
	wendro::CondVar workSignal_;  // a task was queued (or the pool is closing)
	wendro::CondVar allEnded_;    // the last thread ended (destructor only)

	int threadCount_ GUARDED_BY(lock_) = 0;  // started and not yet told to end
	int threadsStarted_ GUARDED_BY(lock_) = 0;
	int dueToEnd_ GUARDED_BY(lock_) = 0;  // idle threads in a wait with a deadline
	int ticketWaiters_ GUARDED_BY(lock_) = 0;
	int exiting_ GUARDED_BY(lock_) = 0;      // told to end, still closing their databases
	int outstanding_ GUARDED_BY(lock_) = 0;  // queued or running
	std::vector<CPoolThread*> threads_ GUARDED_BY(lock_);
	std::deque<std::pair<IThread*, POOL_TICKET>> queue_ GUARDED_BY(lock_);
	std::map<POOL_TICKET, std::vector<wendro::CondVar*>> pending_ GUARDED_BY(lock_);  // ticket -> its waiters
	POOL_TICKET lastTicket_ GUARDED_BY(lock_) = 0;
	bool closing_ GUARDED_BY(lock_) = false;  // destructor: threads end once the queue is empty
	int failedStarts_ GUARDED_BY(lock_) = 0;  // thread starts refused in a row
	// Tasks finished so far: written under lock_, read without it by callers
	// that look for a short while before they wait.
	std::atomic<uint64_t> finishedCount_{0};
};

// One thread of a CThreadPool; runs tasks until the pool lets it end, then
// deletes itself. Made and started by CThreadPool::Submit only.
class CPoolThread final : public IThread
{
public:
	explicit CPoolThread(CThreadPool& pool) : pool_(pool) {}
	void Run() override;

private:
	CThreadPool& pool_;
};
