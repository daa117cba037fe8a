// RunServer called in the test process: its results and what each step leaves
// behind in the server object it makes (TheServer()).
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "server/interface/IServer.h"
#include "server/logging/logger.h"
#include "server/quenlix.h"
#include "server/run_state.h"
#include "server/startup.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace
{
	// Server objects and SQLite's directory string of earlier runs stay
	// reachable, as they would in a process that starts only once.
	void KeepReachable(const void* p)
	{
		static std::vector<const void*>* kept = new std::vector<const void*>;
		kept->push_back(p);
	}

	void ClearSqliteTempDir()
	{
		KeepReachable(sqlite3_temp_directory);
		sqlite3_temp_directory = nullptr;
	}

	int RunWith(std::vector<std::string> args)
	{
		KeepReachable(TheServer());
		args.insert(args.begin(), "Server");
		std::vector<char*> argv;
		for (std::string& a : args)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);
		return RunServer(static_cast<int>(args.size()), argv.data());
	}

	TEST(RunServer, VersionAndHelpEndTheStartupWithTheirResults)
	{
		testing::internal::CaptureStdout();
		EXPECT_EQ(kStartupVersionPrinted, RunWith({"--version"}));
		EXPECT_EQ("Quenlix version 0.1.0.0\n", testing::internal::GetCapturedStdout());
		for (const char* word : {"--help", "-h"})
		{
			testing::internal::CaptureStdout();
			EXPECT_EQ(kStartupHelpPrinted, RunWith({word}));
			const std::string out = testing::internal::GetCapturedStdout();
			EXPECT_EQ(0u, out.find("Quenlix - ")) << out;
			EXPECT_NE(std::string::npos, out.find("\nQuenlix [--port 34255] ")) << out;
		}
	}

	TEST(RunServer, NoServerStartupAppliesEveryOption)
	{
		TempFolder folder;
		ClearSqliteTempDir();
		testing::internal::CaptureStdout();
		const int result = RunWith({"--no-server", "--workingdir", folder.path(), "--sqlite_tmpdir", folder.path(),
			"--rotate-filesize", "1000", "--rotate-numfiles", "3", "--loglevel", "ERROR",
			"--logfile", folder.File("s.log"), "-u", "nobody", "--custom", "value"});
		testing::internal::GetCapturedStdout();
		ASSERT_EQ(kStartupStarted, result);
		Quenlix* server = TheServer();
		ASSERT_NE(nullptr, server);
		EXPECT_EQ("value", server->GetParameter("custom"));
		EXPECT_EQ(server->Utf8ToWide(folder.path()), server->GetWorkingDir());
		ASSERT_NE(nullptr, sqlite3_temp_directory);
		EXPECT_EQ(folder.path(), std::string(sqlite3_temp_directory));
		EXPECT_EQ(1000, server->logger().RotationSize());
		EXPECT_EQ(3, server->logger().RotationCount());
		EXPECT_EQ(LL_ERROR, server->logger().MinimumLevel());
		server->Log(std::string("into the file"), LL_ERROR);
		EXPECT_NE(std::string::npos, ReadFileText(folder.File("s.log")).find("ERROR: into the file"));
		server->WaitUntilStarted();  // signalled: returns at once
		EXPECT_NE(nullptr, server->GetThreadPool());
		EXPECT_NE(nullptr, server->GetSessionManager());
		EXPECT_TRUE(server->HasDatabaseEngine("sqlite"));
		EXPECT_TRUE(run_state::Running());

		// No listener: an accept step waits until a stop is asked for (a
		// slow machine only makes the first check see less of that wait).
		// The step blocks in the main loop's wake, which reports no state:
		// that it has not ended is an absence, so the check is a look of a
		// while, not a wait for an event.
		std::future<void> step = std::async(std::launch::async, [] { AcceptStep(); });
		EXPECT_EQ(step.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
			<< "the step ended without a stop";
		server->RequestStop();
		EXPECT_EQ(step.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop did not end the step";
		step.wait();
		EXPECT_FALSE(run_state::Running());
		run_state::ResetForTesting();
	}

	TEST(RunServer, EmptySqliteTempDirLeavesSqliteAlone)
	{
		ClearSqliteTempDir();
		testing::internal::CaptureStdout();
		EXPECT_EQ(kStartupStarted, RunWith({"--no-server", "--workingdir", "/", "--sqlite_tmpdir="}));
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(nullptr, sqlite3_temp_directory);
		EXPECT_EQ("", TheServer()->GetParameter("sqlite_tmpdir", "absent"));
	}

	TEST(RunServer, GuardedRunUsesTheStoredArguments)
	{
		SetStoredArguments({"Server", "--version"});
		testing::internal::CaptureStdout();
		EXPECT_EQ(kStartupVersionPrinted, RunServerGuarded());
		testing::internal::GetCapturedStdout();
	}
}
