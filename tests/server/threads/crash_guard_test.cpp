// Crashes in child Server processes: a plug-in thread that dereferences null
// or throws, and a plug-in whose LoadActions dereferences null during the
// start-up. Each leaves a dump in "$TMPDIR/Palvenorix" and the fatal-exception
// line; a LoadActions that throws is a failed load and leaves none.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

namespace
{
	const int kWaitMs = 15000;
	const char kFatal[] = "ERROR: Fatal exception (APPLICATION CRASHED). Crash dump written to \"";

	class Crash : public ::testing::Test
	{
	protected:
		void Start(std::vector<std::string> extra)
		{
			ChildOptions options;
			options.program = SERVER_EXE;
			options.argv = {folder.File("Server"), "--cmdline", "--no-server", "--workingdir", folder.path(),
				"--logfile", folder.File("server.log"), "--plugin", TEST_PLUGIN};
			options.argv.insert(options.argv.end(), extra.begin(), extra.end());
			options.setEnv = {{"TMPDIR", tmpdir.empty() ? folder.path() : tmpdir}};
			options.outputFile = folder.File("output.txt");
			ASSERT_TRUE(child.Start(options));
			pid = child.pid();
		}

		// The dump path the fatal line names; checks the line and the name pattern.
		std::string DumpFromLog()
		{
			const std::string out = child.Output();
			const size_t at = out.find(kFatal);
			if (at == std::string::npos)
			{
				ADD_FAILURE() << "no fatal-exception line in:\n" << out;
				return std::string();
			}
			const size_t start = at + sizeof(kFatal) - 1;
			const std::string path = out.substr(start, out.find('"', start) - start);
			const std::regex name(std::regex_replace(folder.path(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
				"/Palvenorix/v1\\.4\\.8-\\d{8}-\\d{6}-" + std::to_string(pid) + "-\\d+\\.dmp");
			EXPECT_TRUE(std::regex_match(path, name)) << path;
			EXPECT_NE(std::string::npos, ReadFileText(folder.File("server.log")).find(kFatal + path + "\""));
			return path;
		}

		TempFolder folder;
		std::string tmpdir;  // the child's TMPDIR when not empty, else folder
		ChildProcess child;
		pid_t pid = 0;
	};

	TEST_F(Crash, NullDereferenceInAPluginThreadDumpsAndEndsTheProcess)
	{
		Start({"--tp_crash_thread", "null"});
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit)) << child.Output();
		EXPECT_TRUE(exit.signaled);
		EXPECT_EQ(SIGSEGV, exit.signal);
		const std::string dump = ReadFileText(DumpFromLog());
		EXPECT_NE(std::string::npos, dump.find("cause: signal 11 (SIGSEGV)")) << dump.substr(0, 400);
		EXPECT_NE(std::string::npos, dump.find("\naddress: 0x0000000000000000\n"));
		EXPECT_NE(std::string::npos, dump.find("\nprocess: " + std::to_string(pid) + "\n"));
		EXPECT_NE(std::string::npos, dump.find("\nbacktrace:\n"));
		EXPECT_NE(std::string::npos, dump.find("[stack]"));  // from /proc/self/maps
		EXPECT_NE(std::string::npos, dump.find("end of dump\n"));
	}

	TEST_F(Crash, ExceptionLeavingAPluginThreadDumpsAndEndsTheProcess)
	{
		Start({"--tp_crash_thread", "throw"});
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit)) << child.Output();
		EXPECT_TRUE(exit.signaled);
		EXPECT_EQ(SIGABRT, exit.signal);
		const std::string dump = ReadFileText(DumpFromLog());
		EXPECT_NE(std::string::npos, dump.find("cause: exception ")) << dump.substr(0, 400);
		EXPECT_NE(std::string::npos, dump.find("what: test plug-in thread failure\n"));
		EXPECT_EQ(1u, ListFolder(folder.File("Palvenorix")).size());  // no second dump for the abort
	}

	// A fault in LoadActions: the dump as in a thread, a line naming the
	// library, and the process ends by itself with 101. Nothing after the
	// crash point ran: no start signal for the plug-in's thread, no unload.
	TEST_F(Crash, FaultInTheStartupDumpsAndEndsTheProcessWith101)
	{
		Start({"--tp_crash_load", "1"});
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit)) << child.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(101, exit.code);
		EXPECT_NE(std::string::npos, ReadFileText(DumpFromLog()).find("cause: signal 11"));
		const std::string out = child.Output();
		const size_t fatal = out.find(kFatal);
		const size_t named = out.find(std::string("ERROR: The start-up crashed in LoadActions of \"") + TEST_PLUGIN +
			"\". Stopping server with exit code 101: no further plug-in loads, no UnloadActions runs.\n");
		ASSERT_NE(std::string::npos, named) << out;
		EXPECT_LT(fatal, named);
		EXPECT_NE(std::string::npos, ReadFileText(folder.File("server.log")).find("The start-up crashed in LoadActions"));
		EXPECT_EQ(std::string::npos, out.find("start-up finished")) << out;
		EXPECT_EQ(std::string::npos, out.find("test_plugin #1: UnloadActions")) << out;
	}

	// An exception out of LoadActions is that library's failed load: no dump,
	// no fatal line, and the console goes on until it is stopped.
	TEST_F(Crash, ExceptionOutOfLoadActionsIsAFailedLoadWithoutADump)
	{
		Start({"--tp_throw_load", "1"});
		ASSERT_TRUE(child.WaitForOutput(std::string("ERROR: Loading ") + TEST_PLUGIN + " failed\n", kWaitMs))
			<< child.Output();
		EXPECT_TRUE(child.Running());
		child.Signal(SIGTERM);
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit)) << child.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		const std::string out = child.Output();
		EXPECT_EQ(std::string::npos, out.find("Fatal exception")) << out;
		EXPECT_EQ(std::string::npos, out.find("test_plugin #1: UnloadActions")) << out;
		EXPECT_TRUE(ListFolder(folder.File("Palvenorix")).empty());
	}

	TEST_F(Crash, NoDumpWhereTheFolderIsRefusedAndTheLineSaysWhatHappened)
	{
		TempFolder elsewhere;
		const std::string missing = folder.File("no/such/dir");
		const struct
		{
			const char* name;
			std::string tmpdir;
			std::string line;
		} cases[] = {
			{"a link in the folder's place", folder.path(),
				"ERROR: Fatal exception (APPLICATION CRASHED). No crash dump written: the dump folder \"" + folder.path() +
					"/Palvenorix\" was refused (a link, not the user's own, or open to others)"},
			{"a temporary directory that is not there", missing,
				"ERROR: Fatal exception (APPLICATION CRASHED). No crash dump written: the dump folder \"" + missing +
					"/Palvenorix\" could not be made, error 2"},
		};
		ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), folder.File("Palvenorix").c_str()));
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			child.Kill();
			tmpdir = c.tmpdir;
			Start({"--tp_crash_thread", "null"});
			ChildExit exit;
			ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit));
			const std::string out = child.Output();
			EXPECT_NE(std::string::npos, out.find(c.line + "\n")) << out;
			EXPECT_EQ(std::string::npos, out.find(kFatal)) << out;
			EXPECT_NE(std::string::npos, ReadFileText(folder.File("server.log")).find(c.line + "\n"));
			EXPECT_TRUE(ListFolder(elsewhere.path()).empty());
		}
	}
}
