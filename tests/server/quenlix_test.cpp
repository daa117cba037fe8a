// The server object's core slots, called from the host side and, through the
// test plug-in, by slot position from a separately built library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <set>
#include <thread>

#include "server/interface/IThread.h"
#include "tests/support/limited_thread_starter.h"
#include "tests/support/test_server.h"
#include "server/logging/logger.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait_until.h"
#include "server/quenlix.h"
#include "server/run_state.h"
#include "server/web/fastcgi/fcgi_listener.h"

namespace
{
	TEST(ServerSlots, TestPluginSeesTheRightOperationsBehindEachSlot)
	{
		Quenlix& server = test_support::NewServer();
		server.SetLogLevel(LL_ERROR + 1);
		server.SetWorkingDir(u"/srv/wendro");
		server.SetParameter("tp_selfcheck", "1");
		server.SignalStarted();
		// A thread first, so that a runtime thread that comes with the first
		// (the thread sanitizer's) is counted before.
		std::thread([] {}).join();
		const int threadsBefore = test_support::ThreadsOfThisProcess();
		ASSERT_TRUE(server.LoadPluginLibrary(TEST_PLUGIN));

		const char* checks[] = {"parameters", "thread_id", "now_seconds", "tick_and_sleep", "request_count",
			"fail_bits", "log_ring", "utf8", "md5", "locks", "kinds", "load_missing", "unload_unknown"};
		for (const char* check : checks)
			EXPECT_EQ("ok", server.GetParameter(std::string("tp_check_") + check, "not run")) << check;
		EXPECT_EQ("/srv/wendro", server.GetParameter("tp_seen_working_dir"));

		// What the plug-in did through the slots is what the host holds.
		EXPECT_EQ("value", server.GetParameter("tp_key"));
		EXPECT_EQ(u"/tmp/selfcheck", server.GetTempDir());
		EXPECT_EQ(0u, server.GetFailBits());
		EXPECT_EQ(LL_INFO, server.logger().MinimumLevel());
		StrMap none;
		EXPECT_GT(server.InstantiatePlugin("tp_check_kind", none), 0);
		// The thread the plug-in starts waits for the start-up, long signalled.
		EXPECT_TRUE(test_support::WaitUntil([&] { return test_support::ThreadsOfThisProcess() <= threadsBefore; }));
	}

	TEST(ServerCore, ThreadNumbersInOrderOfFirstCallNeverReused)
	{
		Quenlix& server = test_support::NewServer();
		const THREAD_ID mine = server.GetThreadID();
		EXPECT_EQ(1, mine);
		EXPECT_EQ(mine, server.GetThreadID());
		std::set<THREAD_ID> seen = {mine};
		for (int i = 0; i < 5; ++i)
		{
			THREAD_ID theirs = 0;
			std::thread t([&] { theirs = server.GetThreadID(); });
			t.join();  // the next thread may get the same system identity
			EXPECT_EQ(i + 2, theirs);
			seen.insert(theirs);
		}
		EXPECT_EQ(6u, seen.size());
		EXPECT_EQ(mine, server.GetThreadID());
	}

	TEST(ServerCore, ParametersKeepEmptyValuesAndMapReplacesAll)
	{
		Quenlix& server = test_support::NewServer();
		server.SetParameter("empty", "");
		EXPECT_EQ("", server.GetParameter("empty", "default"));
		EXPECT_EQ("default", server.GetParameter("absent", "default"));
		EXPECT_EQ("", server.GetParameter("absent"));
		server.SetParameter("empty", "now set");
		EXPECT_EQ("now set", server.GetParameter("empty"));
		server.SetParameterMap({{"only", "this"}});
		EXPECT_EQ("this", server.GetParameter("only"));
		EXPECT_EQ("gone", server.GetParameter("empty", "gone"));
	}

	TEST(ServerCore, RequestCounterCountsAndResetsInOneStep)
	{
		Quenlix& server = test_support::NewServer();
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t)
			threads.emplace_back([&] {
				for (int i = 0; i < 250; ++i)
					server.IncrementRequestCount();
			});
		for (std::thread& t : threads)
			t.join();
		EXPECT_EQ(1000u, server.GetAndResetRequestCount());
		EXPECT_EQ(0u, server.GetAndResetRequestCount());
	}

	TEST(ServerCore, FailBitsRaiseAndClearIndividually)
	{
		Quenlix& server = test_support::NewServer();
		server.RaiseFailBits(FailBit_DatabaseCorrupted);
		server.RaiseFailBits(FailBit_DatabaseIOError);
		EXPECT_EQ(3u, server.GetFailBits());
		server.ClearFailBits(1);
		EXPECT_EQ(2u, server.GetFailBits());
		server.ClearFailBits(2);
		EXPECT_EQ(0u, server.GetFailBits());
	}

	TEST(ServerCore, DirectoriesAreEmptyUntilSet)
	{
		Quenlix& server = test_support::NewServer();
		EXPECT_EQ(u"", server.GetWorkingDir());
		EXPECT_EQ(u"", server.GetTempDir());
		server.SetWorkingDir(u"/opt/w");
		server.SetTempDir(u"/var/tmp/w");
		EXPECT_EQ(u"/opt/w", server.GetWorkingDir());
		EXPECT_EQ(u"/var/tmp/w", server.GetTempDir());
	}

	TEST(ServerCore, WaitUntilStartedBlocksUntilTheSignalThenReturnsAtOnce)
	{
		Quenlix& server = test_support::NewServer();
		std::atomic<int> released{0};
		std::vector<std::thread> waiters;
		for (int i = 0; i < 3; ++i)
			waiters.emplace_back([&] {
				server.WaitUntilStarted();
				++released;
			});
		EXPECT_EQ(0, released.load());
		server.SignalStarted();
		for (std::thread& t : waiters)
			t.join();
		EXPECT_EQ(3, released.load());
		// At once now: a wait that blocked again would only end at this bound.
		auto late = std::async(std::launch::async, [&server] { server.WaitUntilStarted(); });
		EXPECT_EQ(std::future_status::ready, late.wait_for(std::chrono::seconds(60)));
	}

	TEST(ServerCore, TimeSlots)
	{
		Quenlix& server = test_support::NewServer();
		const int64_t now = static_cast<int64_t>(std::time(nullptr));
		EXPECT_NEAR(static_cast<double>(now), static_cast<double>(server.NowSeconds()), 2.0);
		const int64_t t0 = server.TickCountMs();
		server.SleepMs(30);
		const int64_t elapsed = server.TickCountMs() - t0;
		EXPECT_GE(elapsed, 29);  // a busy machine lengthens a sleep, never shortens it
	}

	class GatedThread final : public IThread
	{
	public:
		void Run() override
		{
			ranOn = std::this_thread::get_id();
			gate.get_future().wait();
			done.set_value();
		}
		std::promise<void> gate;
		std::promise<void> done;
		std::thread::id ranOn;
	};

	TEST(ServerThreads, StartThreadReturnsWithoutWaitingForTheThread)
	{
		Quenlix& server = test_support::NewServer();
		static GatedThread thread;  // outlives the detached thread
		std::future<void> done = thread.done.get_future();
		server.StartThread(&thread);  // would hang here if it waited for Run
		EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::seconds(0)));  // still at its gate
		thread.gate.set_value();
		ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
		EXPECT_NE(std::this_thread::get_id(), thread.ranOn);
	}

	// A plug-in's thread the system refuses: the slot returns as usual (it has
	// no result), the thread never runs and the log says so; nothing is thrown
	// into the plug-in.
	TEST(ServerThreads, StartThreadThatGetsNoThreadLogsAndDoesNotRunIt)
	{
		Quenlix& server = test_support::NewServer();
		server.SetLogRingSize(16);
		test_support::LimitedThreadStarter& none = test_support::KeptThreadStarter(0);
		server.SetThreadStarter(none);
		GatedThread thread;
		std::future<void> done = thread.done.get_future();
		EXPECT_NO_THROW(server.StartThread(&thread));
		EXPECT_EQ(1, none.Refused());
		EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::seconds(0)));
		// A plug-in trying again and again makes one line, not one a try.
		for (int i = 0; i < 5; ++i)
			server.StartThread(&thread);
		EXPECT_EQ(6, none.Refused());
		EXPECT_EQ(1, test_support::CountLoggedExactly(server,
			std::string("StartThread: no thread could be made (") + none.kRefusal + "); the thread does not run",
			LL_ERROR));
		EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::seconds(0)));
		// Once a thread can be made again, the log says how many were refused.
		none.Allow(1);
		server.StartThread(&thread);
		thread.gate.set_value();
		EXPECT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
		EXPECT_EQ(1, test_support::CountLoggedExactly(
						 server, "StartThread: threads start again after 6 refused starts", LL_INFO));
	}

	// The start-up's FastCGI port with no worker thread to be had: the open
	// fails (so the start-up stops the program with exit code 1) instead of
	// ending the process.
	TEST(ServerThreads, ListenerWithoutWorkerThreadsFailsToOpen)
	{
		Quenlix& server = test_support::NewServer();
		server.SetLogRingSize(64);
		test_support::LimitedThreadStarter& deadlineOnly = test_support::KeptThreadStarter(1);
		server.SetThreadStarter(deadlineOnly);
		EXPECT_FALSE(server.OpenListener(5, 0));
		ASSERT_NE(server.listener(), nullptr);
		EXPECT_TRUE(server.listener()->failed);
		EXPECT_EQ(1, test_support::CountLoggedContaining(server, "Started 0 of 5 FastCGI worker threads (", LL_ERROR));
	}

	TEST(ServerCore, RequestStopClearsTheRunningFlag)
	{
		Quenlix& server = test_support::NewServer();
		run_state::ResetForTesting();
		EXPECT_TRUE(run_state::Running());
		server.RequestStop();
		EXPECT_FALSE(run_state::Running());
		EXPECT_FALSE(run_state::ListenFailed());
		run_state::ResetForTesting();
	}
}
