// The thread pool on real threads of a real server object.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IThread.h"
#include "server/quenlix.h"
#include "tests/server/recording_database.h"
#include "server/logging/logger.h"
#include "server/threads/thread_pool.h"
#include "tests/support/limited_thread_starter.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace
{

// A latch the tasks block on until the test opens it.
class Gate
{
public:
	void Open()
	{
		std::lock_guard<std::mutex> hold(mutex_);
		open_ = true;
		changed_.notify_all();
	}
	void Pass()
	{
		std::unique_lock<std::mutex> hold(mutex_);
		changed_.wait(hold, [this] { return open_; });
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool open_ = false;
};

class Task : public IThread
{
public:
	explicit Task(std::function<void()> body = [] {}) : body_(std::move(body)) {}
	void Run() override
	{
		body_();
		runs.fetch_add(1);
	}
	std::atomic<int> runs{0};

private:
	std::function<void()> body_;
};

using test_support::WaitUntil;

// The pool keeps its time-outs and idle times on a test clock.
class ThreadPoolTest : public ::testing::Test
{
protected:
	Quenlix server_;
	test_support::TestClock clock_;
	std::unique_ptr<CThreadPool> pool_{
		new CThreadPool(server_.logger(), server_.threadNumbers(), server_.threads(), server_.databases(), clock_)};
};

TEST_F(ThreadPoolTest, TicketsCountFromOneAndThreadsGrowOnlyWhenAllAreBusy)
{
	Gate gate;
	Task blocking([&gate] { gate.Pass(); });
	EXPECT_EQ(1, pool_->Submit(&blocking));
	EXPECT_EQ(1, pool_->ThreadCount());
	Task second;
	EXPECT_EQ(2, pool_->Submit(&second));  // the first thread is busy
	EXPECT_EQ(2, pool_->ThreadCount());
	EXPECT_TRUE(pool_->WaitForTicket(2, -1));
	Task third;
	EXPECT_EQ(3, pool_->Submit(&third));   // the second thread idles: reused
	EXPECT_EQ(2, pool_->ThreadCount());
	EXPECT_TRUE(pool_->WaitForTicket(3, -1));
	EXPECT_TRUE(pool_->IsRunning(1));
	gate.Open();
	EXPECT_TRUE(pool_->WaitForTicket(1, -1));
	EXPECT_FALSE(pool_->IsRunning(1));
	EXPECT_EQ(1, blocking.runs.load());
	EXPECT_EQ(1, third.runs.load());
}

// Threads beyond two idle end once they have idled for two seconds on the
// pool's clock; the last two stay, waiting for work without a deadline.
TEST_F(ThreadPoolTest, TenBlockingTasksStartTenThreadsAndTwoStayIdleOnceTwoSecondsPass)
{
	Gate gate;
	std::atomic<int> started{0};
	Task task([&] {
		started.fetch_add(1);
		gate.Pass();
	});
	std::vector<POOL_TICKET> tickets;
	for (int i = 0; i < 10; ++i)
		tickets.push_back(pool_->Submit(&task));
	EXPECT_EQ(10, pool_->ThreadCount());
	EXPECT_TRUE(WaitUntil([&] { return started.load() == 10; }));
	EXPECT_FALSE(pool_->WaitForTickets(tickets, 0));
	gate.Open();
	EXPECT_TRUE(pool_->WaitForTickets(tickets, -1));
	EXPECT_EQ(10, task.runs.load());
	// Eight idle threads beyond two, each waiting for its idle time to pass;
	// the clock stands still, so none ends.
	EXPECT_TRUE(WaitUntil([&] { return pool_->ThreadsDueToEnd() == 8; }));
	EXPECT_EQ(10, pool_->ThreadCount());
	clock_.Advance(CThreadPool::kIdleEndMs - 1);
	EXPECT_EQ(10, pool_->ThreadCount());
	clock_.Advance(1);
	EXPECT_TRUE(WaitUntil([&] { return pool_->ThreadCount() == 2 && pool_->ThreadsDueToEnd() == 0; }));
	// The two left wait for work without a deadline: time does not end them.
	clock_.Advance(60000);
	EXPECT_EQ(2, pool_->ThreadCount());
	EXPECT_EQ(0, pool_->ThreadsDueToEnd());
	EXPECT_EQ(10, pool_->ThreadsStarted());
}

// An action-like load: clients that each submit four tasks and wait for them,
// round after round. Idle threads are found again by the next round, so the
// pool makes no more threads than the load's peak of tasks at once.
TEST_F(ThreadPoolTest, ASteadySubmitAndWaitLoadKeepsItsThreads)
{
	const int kClients = 4, kTasksEach = 4, kRounds = 200;
	Task task;
	std::vector<std::thread> clients;
	for (int c = 0; c < kClients; ++c)
		clients.emplace_back([&] {
			for (int round = 0; round < kRounds; ++round)
			{
				std::vector<POOL_TICKET> mine;
				for (int i = 0; i < kTasksEach; ++i)
					mine.push_back(pool_->Submit(&task));
				EXPECT_TRUE(pool_->WaitForTickets(mine, -1));
			}
		});
	for (auto& client : clients)
		client.join();
	EXPECT_EQ(kClients * kTasksEach * kRounds, task.runs.load());
	EXPECT_LE(pool_->ThreadsStarted(), kClients * kTasksEach);
	EXPECT_EQ(pool_->ThreadsStarted(), pool_->ThreadCount());  // none ended
	// Once the load is gone for two seconds, the pool shrinks to two idle
	// threads (every thread's idle time began before its last ticket was done).
	clock_.Advance(CThreadPool::kIdleEndMs);
	const int left = std::min(2, pool_->ThreadsStarted());
	EXPECT_TRUE(WaitUntil([&] { return pool_->ThreadCount() == left && pool_->ThreadsDueToEnd() == 0; }));
}

TEST_F(ThreadPoolTest, FinishedAndNeverGivenTicketsAreNotRunning)
{
	Task task;
	EXPECT_TRUE(pool_->RunAndWait(&task));
	EXPECT_EQ(1, task.runs.load());
	EXPECT_FALSE(pool_->IsRunning(1));
	EXPECT_FALSE(pool_->IsRunning(2));
	EXPECT_FALSE(pool_->IsRunning(0));
	EXPECT_FALSE(pool_->IsRunning(-5));
	// At once: the test clock stands still, so none of these could time out.
	EXPECT_TRUE(pool_->WaitForTicket(1, -1));
	EXPECT_TRUE(pool_->WaitForTicket(77, 1000));
	EXPECT_TRUE(pool_->WaitForTickets({}, -1));
	EXPECT_TRUE(pool_->WaitForTickets({1, 77, 1}, 0));
	EXPECT_EQ(0, pool_->TicketWaiters());
}

TEST_F(ThreadPoolTest, TwoWaitersOnOneTicketBothWake)
{
	Gate gate;
	Task task([&gate] { gate.Pass(); });
	POOL_TICKET ticket = pool_->Submit(&task);
	std::atomic<int> woke{0};
	std::vector<std::thread> waiters;
	for (int i = 0; i < 2; ++i)
		waiters.emplace_back([&] {
			if (pool_->WaitForTicket(ticket, -1))
				woke.fetch_add(1);
		});
	EXPECT_TRUE(WaitUntil([&] { return pool_->TicketWaiters() == 2; }));
	EXPECT_EQ(0, woke.load());
	gate.Open();
	for (auto& waiter : waiters)
		waiter.join();
	EXPECT_EQ(2, woke.load());
}

TEST_F(ThreadPoolTest, ATimeOutEndsTheWaitButNotTheTask)
{
	Gate gate;
	Task slow([&gate] { gate.Pass(); });
	POOL_TICKET ticket = pool_->Submit(&slow);
	const int64_t start = clock_.NowMs();
	auto waited = std::async(std::launch::async, [&] {
		const bool done = pool_->WaitForTicket(ticket, 100);
		return std::make_pair(done, clock_.NowMs());
	});
	ASSERT_TRUE(WaitUntil([&] { return pool_->TicketWaiters() == 1; }));
	clock_.Advance(100);  // not yet more than the time-out
	clock_.Advance(1);
	const std::pair<bool, int64_t> answer = waited.get();
	EXPECT_FALSE(answer.first);
	EXPECT_EQ(start + 101, answer.second);
	EXPECT_TRUE(pool_->IsRunning(ticket));
	gate.Open();
	EXPECT_TRUE(pool_->WaitForTicket(ticket, -1));
	EXPECT_FALSE(pool_->IsRunning(ticket));
	EXPECT_EQ(1, slow.runs.load());
}

TEST_F(ThreadPoolTest, WaitingForSeveralTicketsReturnsWhenTheLastFinishes)
{
	Gate first, second;
	Task a([&first] { first.Pass(); });
	Task b([&second] { second.Pass(); });
	std::vector<POOL_TICKET> tickets = {pool_->Submit(&a), pool_->Submit(&b)};
	first.Open();
	EXPECT_TRUE(pool_->WaitForTicket(tickets[0], -1));
	EXPECT_FALSE(pool_->WaitForTickets(tickets, 0));
	second.Open();
	EXPECT_TRUE(pool_->WaitForTickets(tickets, -1));
}

TEST_F(ThreadPoolTest, TasksRunOnPoolThreadsWithTheirOwnThreadIds)
{
	THREAD_ID mine = server_.GetThreadID();
	std::atomic<THREAD_ID> seen{0};
	Task task([&] { seen = server_.GetThreadID(); });
	ASSERT_TRUE(pool_->RunAndWait(&task));
	EXPECT_NE(0, seen.load());
	EXPECT_NE(mine, seen.load());
}

TEST_F(ThreadPoolTest, ManySubmittersAndWaiters)
{
	const int kSubmitters = 4, kEach = 100;
	Task task;
	std::vector<std::thread> submitters;
	std::atomic<int> confirmed{0};
	for (int s = 0; s < kSubmitters; ++s)
		submitters.emplace_back([&] {
			std::vector<POOL_TICKET> mine;
			for (int i = 0; i < kEach; ++i)
				mine.push_back(pool_->Submit(&task));
			if (pool_->WaitForTickets(mine, -1))
				confirmed.fetch_add(1);
		});
	for (auto& submitter : submitters)
		submitter.join();
	EXPECT_EQ(kSubmitters, confirmed.load());
	EXPECT_EQ(kSubmitters * kEach, task.runs.load());
	EXPECT_EQ(kSubmitters * kEach + 1, pool_->Submit(&task));
	pool_.reset();  // waits for the queue and the threads
	EXPECT_EQ(kSubmitters * kEach + 1, task.runs.load());
}

// A caller waiting for a ticket looks for a moment before it sleeps; once the
// work stops, pool threads and callers sleep, and so does the process.
TEST_F(ThreadPoolTest, AnIdlePoolUsesNoCpu)
{
	Task task;
	for (int i = 0; i < 200; ++i)
		ASSERT_TRUE(pool_->RunAndWait(&task));
	Gate gate;
	Task blocking([&gate] { gate.Pass(); });
	std::vector<POOL_TICKET> tickets;
	for (int i = 0; i < 3; ++i)
		tickets.push_back(pool_->Submit(&blocking));
	gate.Open();
	ASSERT_TRUE(pool_->WaitForTickets(tickets, -1));
	clock_.Advance(CThreadPool::kIdleEndMs);
	EXPECT_TRUE(WaitUntil([&] { return pool_->ThreadCount() == 2 && pool_->ThreadsDueToEnd() == 0; }));

	// What is measured is CPU time, which a busy machine does not raise.
	std::clock_t before = std::clock();
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	double usedMs = 1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
	// A thread that kept looking would use the whole 500 ms.
	EXPECT_LT(usedMs, 100.0);
	EXPECT_EQ(2, pool_->ThreadCount());
}

TEST_F(ThreadPoolTest, TaskQueriesAreReleasedAfterEachTaskAndConnectionsClosedWithTheThread)
{
	services_test::RecordingEngine engine;
	server_.RegisterDatabaseEngine("recording", &engine);
	ASSERT_TRUE(server_.OpenDatabase("pool.db", 41, "recording"));
	std::atomic<int> releasedWhileRunning{-1};
	Task task([&] {
		ASSERT_NE(nullptr, server_.GetDatabase(server_.GetThreadID(), 41));
		releasedWhileRunning = engine.counts.releasedOwned.load();
	});
	ASSERT_TRUE(pool_->RunAndWait(&task));
	EXPECT_EQ(1, engine.counts.made.load());
	EXPECT_EQ(0, releasedWhileRunning.load());
	EXPECT_EQ(1, engine.counts.releasedOwned.load());
	ASSERT_TRUE(pool_->RunAndWait(&task));  // the same thread, its same connection
	EXPECT_EQ(1, engine.counts.made.load());
	EXPECT_EQ(2, engine.counts.releasedOwned.load());
	EXPECT_EQ(0, engine.counts.closed.load());
	pool_.reset();  // the pool thread ends
	EXPECT_EQ(1, engine.counts.closed.load());
}

// A pool whose thread starter refuses threads past a limit, as the system
// does under a pids limit: Submit never throws, and every task runs.
class ThreadPoolWithoutThreadsTest : public ::testing::Test
{
protected:
	explicit ThreadPoolWithoutThreadsTest(int allowed = 0) : starter_(test_support::KeptThreadStarter(allowed))
	{
		server_.SetLogRingSize(64);
	}

	int Logged(const std::string& text, int level)
	{
		return test_support::CountLoggedContaining(server_, text, level);
	}

	Quenlix server_;
	test_support::TestClock clock_;
	test_support::LimitedThreadStarter& starter_;
	std::unique_ptr<CThreadPool> pool_{
		new CThreadPool(server_.logger(), server_.threadNumbers(), starter_, server_.databases(), clock_)};
};

const char kRefusedLine[] = "Thread pool: starting a thread failed (boost::thread_resource_error: ";

TEST_F(ThreadPoolWithoutThreadsTest, WithNoThreadAtAllTasksRunOnTheSubmittingThread)
{
	const THREAD_ID caller = server_.GetThreadID();
	THREAD_ID ranOn = 0;
	Task task([&] { ranOn = server_.GetThreadID(); });
	Task throwing([] { throw std::runtime_error("task failed"); });
	EXPECT_EQ(1, pool_->Submit(&task));
	// Done before Submit returned.
	EXPECT_EQ(1, task.runs.load());
	EXPECT_EQ(caller, ranOn);
	EXPECT_FALSE(pool_->IsRunning(1));
	EXPECT_TRUE(pool_->WaitForTicket(1, 0));
	POOL_TICKET second = 0;
	EXPECT_NO_THROW(second = pool_->Submit(&throwing));
	EXPECT_EQ(2, second);
	EXPECT_TRUE(pool_->RunAndWait(&task));
	EXPECT_EQ(2, task.runs.load());
	EXPECT_EQ(0, pool_->ThreadCount());
	EXPECT_EQ(1, Logged("Thread pool task 2 threw: task failed", LL_ERROR));
	// One line for the run of refusals, not one per task.
	EXPECT_EQ(1, Logged(kRefusedLine, LL_WARNING));
	EXPECT_EQ(3, starter_.Refused());
}

class ThreadPoolWithOneThreadTest : public ThreadPoolWithoutThreadsTest
{
protected:
	ThreadPoolWithOneThreadTest() : ThreadPoolWithoutThreadsTest(1) {}
};

TEST_F(ThreadPoolWithOneThreadTest, ATaskThatFindsNoThreadWaitsForTheBusyOneAndThreadsStartAgainLater)
{
	Gate gate;
	Task blocking([&gate] { gate.Pass(); });
	THREAD_ID ranOn = 0;
	Task queued([&] { ranOn = server_.GetThreadID(); });
	ASSERT_EQ(1, pool_->Submit(&blocking));
	ASSERT_EQ(2, pool_->Submit(&queued));
	// Kept for the one thread, which is busy.
	EXPECT_TRUE(pool_->IsRunning(2));
	EXPECT_EQ(0, queued.runs.load());
	EXPECT_EQ(1, pool_->ThreadCount());
	EXPECT_EQ(1, Logged(kRefusedLine, LL_WARNING));
	gate.Open();
	EXPECT_TRUE(pool_->WaitForTickets({1, 2}, -1));
	EXPECT_EQ(1, queued.runs.load());
	EXPECT_NE(server_.GetThreadID(), ranOn);

	// Once the system allows threads again, a busy pool grows again, and says so.
	Gate second;
	Task blockingAgain([&second] { second.Pass(); });
	ASSERT_EQ(3, pool_->Submit(&blockingAgain));
	starter_.Allow(2);
	Task next;
	ASSERT_EQ(4, pool_->Submit(&next));
	EXPECT_TRUE(pool_->WaitForTicket(4, -1));
	EXPECT_EQ(2, pool_->ThreadCount());
	EXPECT_EQ(1, Logged("Thread pool: threads start again after 1 refused starts", LL_INFO));
	second.Open();
	EXPECT_TRUE(pool_->WaitForTicket(3, -1));
}

// A task that waits for a task of its own would wait for itself if its task
// were kept for the one busy thread: it runs the task itself.
TEST_F(ThreadPoolWithOneThreadTest, APoolThreadThatSubmitsRunsTheTaskItCannotGetAThreadFor)
{
	Task inner;
	bool innerDone = false;
	Task outer([&] { innerDone = pool_->RunAndWait(&inner); });
	ASSERT_TRUE(pool_->RunAndWait(&outer));
	EXPECT_TRUE(innerDone);
	EXPECT_EQ(1, inner.runs.load());
	EXPECT_EQ(1, pool_->ThreadCount());
	EXPECT_EQ(1, Logged(kRefusedLine, LL_WARNING));
}

}  // namespace
