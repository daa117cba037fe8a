// The thread pool on real threads of a real server object.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IThread.h"
#include "server/quenlix.h"
#include "recording_database.h"
#include "server/thread_pool.h"

namespace
{

// A steady clock, so timings are not moved by changes to the wall clock.
typedef std::chrono::steady_clock Clock;

int64_t MsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A latch the tasks block on until the test opens it.
class Gate
{
public:
	// Sets the flag under the mutex and wakes every waiter; the gate never closes again.
	void Open()
	{
		std::lock_guard<std::mutex> hold(mutex_);
		open_ = true;
		changed_.notify_all();
	}
	void Pass()
	{
		std::unique_lock<std::mutex> hold(mutex_);
		// The predicate covers spurious wake-ups and makes a Pass after Open return at once.
		changed_.wait(hold, [this] { return open_; });
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool open_ = false;
};

// One Task may be submitted many times and run on several pool threads at once; runs counts
// finished Run calls and is bumped only after the body returns.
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

// Polls cond for up to 5 s (pool threads end on their own time).
bool Eventually(const std::function<bool()>& cond)
{
	Clock::time_point start = Clock::now();
	while (!cond())
	{
		if (MsSince(start) > 5000)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

class ThreadPoolTest : public ::testing::Test
{
protected:
	Quenlix server_;
	// Declared after server_, so it is destroyed first; held by unique_ptr so a test can destroy
	// the pool early with reset.
	std::unique_ptr<CThreadPool> pool_{new CThreadPool(server_, server_.ThreadQueryReleaser())};
};

TEST_F(ThreadPoolTest, TicketsCountFromOneAndThreadsGrowOnlyWhenAllAreBusy)
{
	Gate gate;
	Task blocking([&gate] { gate.Pass(); });
	// Tickets count from 1; the first submit starts the first thread.
	EXPECT_EQ(1, pool_->Submit(&blocking));
	EXPECT_EQ(1, pool_->ThreadCount());
	Task second;
	EXPECT_EQ(2, pool_->Submit(&second));  // the first thread is busy
	EXPECT_EQ(2, pool_->ThreadCount());
	// Waiting for ticket 2 lets its thread go idle, so the third task finds an idle thread instead
	// of starting a third.
	EXPECT_TRUE(pool_->WaitForTicket(2, 5000));
	Task third;
	EXPECT_EQ(3, pool_->Submit(&third));   // the second thread idles: reused
	EXPECT_EQ(2, pool_->ThreadCount());
	EXPECT_TRUE(pool_->WaitForTicket(3, 5000));
	EXPECT_TRUE(pool_->IsRunning(1));
	gate.Open();
	// -1 waits with no time limit.
	EXPECT_TRUE(pool_->WaitForTicket(1, -1));
	EXPECT_FALSE(pool_->IsRunning(1));
	EXPECT_EQ(1, blocking.runs.load());
	EXPECT_EQ(1, third.runs.load());
}

TEST_F(ThreadPoolTest, TenBlockingTasksStartTenThreadsAndAtMostTwoStayIdle)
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
	// Each submit found every thread blocked at the gate, so ten threads were started.
	EXPECT_EQ(10, pool_->ThreadCount());
	EXPECT_TRUE(Eventually([&] { return started.load() == 10; }));
	// A zero timeout only checks: the tasks are still blocked, so false.
	EXPECT_FALSE(pool_->WaitForTickets(tickets, 0));
	gate.Open();
	EXPECT_TRUE(pool_->WaitForTickets(tickets, -1));
	EXPECT_EQ(10, task.runs.load());
	// Once the work ends, idle threads end on their own time down to two; the 50 ms pause shows
	// the two stay.
	EXPECT_TRUE(Eventually([&] { return pool_->ThreadCount() <= 2; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(2, pool_->ThreadCount());  // two idle threads stay
}

TEST_F(ThreadPoolTest, FinishedAndNeverGivenTicketsAreNotRunning)
{
	Task task;
	// On a fresh pool RunAndWait takes ticket 1.
	EXPECT_TRUE(pool_->RunAndWait(&task));
	EXPECT_EQ(1, task.runs.load());
	EXPECT_FALSE(pool_->IsRunning(1));
	// Tickets never issued, 0 and negative ones included, count as not running; waits for them,
	// like an empty or repeated list, return true at once, so the whole block stays under 100 ms.
	EXPECT_FALSE(pool_->IsRunning(2));
	EXPECT_FALSE(pool_->IsRunning(0));
	EXPECT_FALSE(pool_->IsRunning(-5));
	Clock::time_point start = Clock::now();
	EXPECT_TRUE(pool_->WaitForTicket(1, -1));
	EXPECT_TRUE(pool_->WaitForTicket(77, 1000));
	EXPECT_TRUE(pool_->WaitForTickets({}, -1));
	EXPECT_TRUE(pool_->WaitForTickets({1, 77, 1}, 0));
	EXPECT_LT(MsSince(start), 100);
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
	// The pause lets both waiters block before the gate opens.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(0, woke.load());
	gate.Open();
	for (auto& waiter : waiters)
		waiter.join();
	EXPECT_EQ(2, woke.load());
}

TEST_F(ThreadPoolTest, ATimeOutEndsTheWaitButNotTheTask)
{
	Task slow([] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); });
	POOL_TICKET ticket = pool_->Submit(&slow);
	Clock::time_point start = Clock::now();
	EXPECT_FALSE(pool_->WaitForTicket(ticket, 100));
	int64_t waited = MsSince(start);
	// 95 rather than 100 leaves room for timer rounding; the task runs for 1000 ms, so it is still
	// running after the failed wait.
	EXPECT_GE(waited, 95);
	EXPECT_LT(waited, 600);
	EXPECT_TRUE(pool_->IsRunning(ticket));
	EXPECT_TRUE(pool_->WaitForTicket(ticket, 5000));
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
	EXPECT_TRUE(pool_->WaitForTicket(tickets[0], 5000));
	// One finished ticket is not enough: the wait covers all of them.
	EXPECT_FALSE(pool_->WaitForTickets(tickets, 50));
	second.Open();
	EXPECT_TRUE(pool_->WaitForTickets(tickets, 5000));
}

TEST_F(ThreadPoolTest, TasksRunOnPoolThreadsWithTheirOwnThreadIds)
{
	THREAD_ID mine = server_.GetThreadID();
	std::atomic<THREAD_ID> seen{0};
	Task task([&] { seen = server_.GetThreadID(); });
	ASSERT_TRUE(pool_->RunAndWait(&task));
	// The task sees a nonzero ID that differs from the test thread's.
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
	// 400 tickets were handed out across the threads, so the next is 401.
	EXPECT_EQ(kSubmitters * kEach + 1, pool_->Submit(&task));
	pool_.reset();  // waits for the queue and the threads
	// Destroying the pool still ran the task queued just before it.
	EXPECT_EQ(kSubmitters * kEach + 1, task.runs.load());
}

// A caller waiting for a ticket looks for a moment before it sleeps; once the
// work stops, pool threads and callers sleep, and so does the process.
TEST_F(ThreadPoolTest, AnIdlePoolUsesNoCpu)
{
	// 200 short tasks, then three held at the gate together, so that at least three threads exist
	// before the count falls back to two.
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
	EXPECT_TRUE(Eventually([&] { return pool_->ThreadCount() <= 2; }));

	// The 20 ms pause lets the remaining threads settle into sleep before CPU time is measured.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// std::clock measures the CPU time of the whole process, so it covers the pool threads as well
	// as this one.
	std::clock_t before = std::clock();
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	double usedMs = 1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
	// A thread that kept looking would use the whole 500 ms.
	EXPECT_LT(usedMs, 100.0);
	EXPECT_EQ(2, pool_->ThreadCount());
}

// The recording engine counts connections made, owned queries released and connections closed;
// database 41, opened through it, is fetched inside the task by the pool thread's ID.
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
	// Nothing was released while the task ran; the single release came after it.
	EXPECT_EQ(0, releasedWhileRunning.load());
	EXPECT_EQ(1, engine.counts.releasedOwned.load());
	ASSERT_TRUE(pool_->RunAndWait(&task));  // the same thread, its same connection
	// made stays 1: the thread kept its connection between tasks, and only the end of the thread
	// closes it.
	EXPECT_EQ(1, engine.counts.made.load());
	EXPECT_EQ(2, engine.counts.releasedOwned.load());
	EXPECT_EQ(0, engine.counts.closed.load());
	pool_.reset();  // the pool thread ends
	EXPECT_EQ(1, engine.counts.closed.load());
}

}  // namespace
