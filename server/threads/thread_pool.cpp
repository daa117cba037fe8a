#include "server/threads/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "server/text/caught_exception.h"
#include "server/database/database_registry.h"
#include "server/interface/Types.h"
#include "server/logging/log_sink.h"
#include "server/threads/thread_numbers.h"
#include "server/threads/thread_starter.h"

using Guard = wendro::MutexLock;

namespace
{
	// How long a caller that would wait for a ticket first looks whether it
	// finishes. A short task is done within a few microseconds of its submit,
	// sooner than a sleep and a wake-up take; 20 us covers that and costs
	// little when it does not. Only the waiter looks: a pool thread that
	// looked for work instead would take a shared core from the thread that
	// submits it, and a looker that yielded would give it to whatever else
	// runs there for a whole time slice.
	constexpr std::chrono::microseconds kLookBeforeSleep{20};

	// The pool whose thread this is, on a pool thread.
	thread_local const CThreadPool* t_poolOfThread = nullptr;

	void CpuRelax()
	{
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#endif
	}

	// Calls done() until it holds (true) or kLookBeforeSleep has passed (false).
	template <typename Done>
	bool LookBeforeSleep(Done done)
	{
		const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
		for (unsigned i = 1;; ++i)
		{
			if (done())
				return true;
			if (i % 16 == 0 && std::chrono::steady_clock::now() >= until)
				return false;
			CpuRelax();
		}
	}
}

CThreadPool::CThreadPool(LogSink& log, ThreadNumbers& numbers, ThreadStarter& threads, DatabaseRegistry& databases,
	platform::Clock& clock)
	: log_(log),
	  numbers_(numbers),
	  starter_(threads),
	  databases_(databases),
	  clock_(clock)
{
}

CThreadPool::~CThreadPool()
{
	Guard guard(lock_);
	closing_ = true;
	workSignal_.SignalAll();
	while (threadCount_ != 0 || exiting_ != 0)
		allEnded_.Wait(guard);
}

POOL_TICKET CThreadPool::Submit(IThread* task)
{
	Guard guard(lock_);
	bool runHere = false;
	std::string logLine;  // logged after the lock
	int logLevel = LL_WARNING;
	if (threadCount_ <= outstanding_)
	{
		// No thread is free to take it (fewer threads than tasks after
		// refused starts: each submit tries again).
		CPoolThread* thread = new CPoolThread(*this);
		std::string failure;
		if (starter_.Start(thread, &failure))
		{
			++threadCount_;
			++threadsStarted_;
			threads_.push_back(thread);
			if (failedStarts_ > 0)
			{
				logLine = "Thread pool: threads start again after " + std::to_string(failedStarts_) + " refused starts";
				logLevel = LL_INFO;
			}
			failedStarts_ = 0;
		}
		else
		{
			delete thread;
			runHere = NoThreadStarted(failure, &logLine);
		}
	}
	POOL_TICKET ticket = ++lastTicket_;
	pending_[ticket];
	if (runHere)
	{
		guard.Unlock();
		if (!logLine.empty())
			log_.Log(logLine, logLevel);
		// On the caller's thread and its connections: a transaction the task
		// left open when it threw would hold the caller's database too.
		const std::string failed = RunTask(task, ticket);
		if (!failed.empty())
			databases_.RollBackThreadTransactions(numbers_.Current(), failed);
		guard.Lock();
		Finished(ticket);
		return ticket;
	}
	queue_.emplace_back(task, ticket);
	++outstanding_;
	guard.Unlock();
	if (!logLine.empty())
		log_.Log(logLine, logLevel);
	// After the unlock, so that the thread woken does not wait for the lock.
	workSignal_.Signal();
	return ticket;
}

bool CThreadPool::NoThreadStarted(const std::string& failure, std::string* logLine)
{
	if (failedStarts_++ == 0)
	{
		*logLine = "Thread pool: starting a thread failed (" + failure +
			"); tasks wait for a busy pool thread, or run on the submitting thread while the pool has none";
	}
	// A pool thread that submits may wait for its task: left queued, it
	// could wait for itself.
	return threadCount_ == 0 || t_poolOfThread == this;
}

std::string CThreadPool::RunTask(IThread* task, POOL_TICKET ticket)
{
	// A task that throws ends itself, not the process: its ticket is
	// done, and its thread takes the next work.
	try
	{
		task->Run();
		return std::string();
	}
	catch (...)
	{
		const std::string failed = "Thread pool task " + std::to_string(ticket);
		log_.Log(failed + " threw: " + CaughtExceptionText(), LL_ERROR);
		return failed;
	}
}

bool CThreadPool::RunAndWait(IThread* task)
{
	return WaitForTicket(Submit(task), -1);
}

bool CThreadPool::IsRunning(POOL_TICKET ticket)
{
	Guard guard(lock_);
	return pending_.count(ticket) != 0;
}

bool CThreadPool::WaitForTicket(POOL_TICKET ticket, int timeout_ms)
{
	return WaitForTickets(std::vector<POOL_TICKET>(1, ticket), timeout_ms);
}

bool CThreadPool::WaitForTickets(const std::vector<POOL_TICKET>& tickets, int timeout_ms)
{
	int64_t start = 0;
	if (timeout_ms >= 0)
		start = clock_.NowMs();

	Guard guard(lock_);
	if (timeout_ms != 0 && AnyPending(tickets))
	{
		// A short task is often done before a sleep would begin.
		const uint64_t seen = finishedCount_.load(std::memory_order_acquire);
		guard.Unlock();
		LookBeforeSleep([this, seen] { return finishedCount_.load(std::memory_order_acquire) != seen; });
		guard.Lock();
		if (!AnyPending(tickets))
			return true;
	}
	wendro::CondVar waiter;
	for (POOL_TICKET ticket : tickets)
	{
		auto found = pending_.find(ticket);
		if (found != pending_.end())
			found->second.push_back(&waiter);
	}

	bool answer = true;
	++ticketWaiters_;
	while (AnyPending(tickets))
	{
		if (timeout_ms < 0)
		{
			waiter.Wait(guard);
			continue;
		}
		if (timeout_ms == 0)
		{
			// Only looks: no time has to pass for this answer.
			answer = false;
			break;
		}
		// At least a millisecond: the answer is false only once more than the
		// time-out has passed.
		const int64_t left = std::max<int64_t>(timeout_ms - (clock_.NowMs() - start), 1);
		waiter.WaitFor(guard, std::chrono::milliseconds(clock_.RealWaitMs(left)));
		if (clock_.NowMs() - start > timeout_ms)
		{
			answer = false;
			break;
		}
	}
	--ticketWaiters_;

	for (POOL_TICKET ticket : tickets)
	{
		auto found = pending_.find(ticket);
		if (found == pending_.end())
			continue;
		std::vector<wendro::CondVar*>& waiters = found->second;
		waiters.erase(std::remove(waiters.begin(), waiters.end(), &waiter), waiters.end());
	}
	return answer;
}

bool CThreadPool::AnyPending(const std::vector<POOL_TICKET>& tickets)
{
	for (POOL_TICKET ticket : tickets)
		if (pending_.count(ticket) != 0)
			return true;
	return false;
}

int CThreadPool::ThreadCount()
{
	Guard guard(lock_);
	return threadCount_;
}

int CThreadPool::ThreadsStarted()
{
	Guard guard(lock_);
	return threadsStarted_;
}

int CThreadPool::ThreadsDueToEnd()
{
	Guard guard(lock_);
	return dueToEnd_;
}

int CThreadPool::TicketWaiters()
{
	Guard guard(lock_);
	return ticketWaiters_;
}

void CThreadPool::WaitForWork(Guard& guard, int64_t dueAt)
{
	if (dueAt < 0)
	{
		workSignal_.Wait(guard);
		return;
	}
	const int64_t left = dueAt - clock_.NowMs();
	if (left <= 0)
		return;
	++dueToEnd_;
	workSignal_.WaitFor(guard, std::chrono::milliseconds(clock_.RealWaitMs(left)));
	--dueToEnd_;
}

bool CThreadPool::NextTask(CPoolThread* self, POOL_TICKET finished, IThread** task, POOL_TICKET* ticket)
{
	Guard guard(lock_);
	// Read before the finished ticket's waiters are woken: once they see it
	// done, this thread's idle time is already running.
	const int64_t idleSince = clock_.NowMs();
	if (finished != 0)
	{
		--outstanding_;
		Finished(finished);
	}
	for (;;)
	{
		if (!queue_.empty())
		{
			*task = queue_.front().first;
			*ticket = queue_.front().second;
			queue_.pop_front();
			return true;
		}
		// More than two idle, this one included: it may end, but only once it
		// has idled for kIdleEndMs, so that a load that comes back at once
		// finds it.
		const bool spare = threadCount_ - outstanding_ > 2;
		if (closing_ || (spare && clock_.NowMs() - idleSince >= kIdleEndMs))
		{
			// Out of the count at once: Submit must not take a thread on its way
			// out for a free one and leave a new task waiting.
			threads_.erase(std::remove(threads_.begin(), threads_.end(), self), threads_.end());
			--threadCount_;
			++exiting_;
			return false;
		}
		WaitForWork(guard, spare ? idleSince + kIdleEndMs : -1);
	}
}

void CThreadPool::Finished(POOL_TICKET ticket)
{
	auto found = pending_.find(ticket);
	if (found != pending_.end())
	{
		// Waiters sleep on conditions of their own, which live only while
		// they wait: notified under the lock.
		for (wendro::CondVar* waiter : found->second)
			waiter->SignalAll();
		pending_.erase(found);
	}
	finishedCount_.fetch_add(1, std::memory_order_release);
}

void CThreadPool::ThreadEnded()
{
	Guard guard(lock_);
	--exiting_;
	if (threadCount_ == 0 && exiting_ == 0)
		allEnded_.SignalAll();
}
void CPoolThread::Run()
{
	const THREAD_ID tid = pool_.numbers_.Current();
	IThread* task = nullptr;
	POOL_TICKET ticket = 0;
	POOL_TICKET finished = 0;
	t_poolOfThread = &pool_;
	while (pool_.NextTask(this, finished, &task, &ticket))
	{
		const std::string failed = pool_.RunTask(task, ticket);
		pool_.databases_.ReleaseThreadQueries(tid);
		if (!failed.empty())
			pool_.databases_.RollBackThreadTransactions(tid, failed);
		finished = ticket;
	}
	t_poolOfThread = nullptr;
	pool_.databases_.CloseThread(tid);
	pool_.ThreadEnded();
	delete this;
}
