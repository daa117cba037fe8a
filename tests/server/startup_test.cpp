// Server started as a real process in a temporary folder: "args.txt", the
// console words, options reaching the server parameters, log level marker,
// plug-in loading, the start signal and the end of the console loop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <regex>

#include "common/string_util_server.h"
#include "platform/tcp_listener.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

namespace
{
	// Timeout in milliseconds for each wait on the child's output or exit in these tests.
	const int kWaitMs = 10000;

	// Each test gets its own TempFolder and ChildProcess; the child runs SERVER_EXE, and its
	// output is sent to output.txt inside that folder.
	class Startup : public ::testing::Test
	{
	protected:
		// argv[0] names the temporary folder, so "args.txt" is read there.
		void Start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {})
		{
			ChildOptions options;
			options.program = SERVER_EXE;
			options.argv = {folder.File("Server")};
			options.argv.insert(options.argv.end(), args.begin(), args.end());
			options.setEnv = env;
			// TMPDIR is pointed at the folder too, so any temporary path the server takes from it
			// lands inside the test's folder.
			options.setEnv.push_back({"TMPDIR", folder.path()});
			// NOTIFY_SOCKET is removed so the child never inherits a notification socket from the
			// environment the tests run in.
			options.unsetEnv = {"NOTIFY_SOCKET"};
			options.outputFile = folder.File("output.txt");
			ASSERT_TRUE(child.Start(options));
		}

		// Console mode without a listener, with the test plug-in, cwd kept in the folder.
		void StartWithPlugin(std::vector<std::string> extra)
		{
			std::vector<std::string> args = {"--cmdline", "--no-server", "--workingdir", folder.path(), "--plugin", TEST_PLUGIN};
			// Extra words come after the plug-in, so a test can add plug-in options or a second
			// --plugin.
			args.insert(args.end(), extra.begin(), extra.end());
			Start(args);
		}

		// True once text appears in the child's output; false after kWaitMs without it.
		bool Shows(const std::string& text) { return child.WaitForOutput(text, kWaitMs); }

		TempFolder folder;
		ChildProcess child;
	};

	// The text of args.txt is echoed at the very start of the output, position 0, and --version,
	// being the only option, then prints the version.
	TEST_F(Startup, ArgsFileWithoutFinalLineBreakPrintsTheVersionThenIdles)
	{
		WriteFileText(folder.File("args.txt"), "--version");
		Start({"cmdline"});
		ASSERT_TRUE(Shows("Quenlix version 0.1.0.0\n"));
		EXPECT_EQ(0u, child.Output().find("--version\nQuenlix version 0.1.0.0\n")) << child.Output();
		EXPECT_FALSE(child.WaitForExit(600, nullptr));  // the console loop goes on
	}

	TEST_F(Startup, ArgsFileWithFinalLineBreakMakesVersionAParameter)
	{
		// The echo is the file's text plus a line break, so a file ending in '\n' shows as
		// --version followed by two line breaks.
		WriteFileText(folder.File("args.txt"), "--version\n");
		Start({"pgo"});
		ASSERT_TRUE(Shows("--version\n\n"));
		// With argc 3 the option is no longer alone: no version text. (The
		// start-up goes on and opens the default port, or logs that it could not.)
		EXPECT_FALSE(child.WaitForOutput("Quenlix version", 1000));
	}

	// Each word needs its own args.txt, so each gets its own folder and child; the fixture's
	// folder and child stay unused here.
	TEST_F(Startup, HelpAndShortHelpPrintBannerAndUsage)
	{
		for (const char* word : {"--help", "-h"})
		{
			TempFolder own;
			WriteFileText(own.File("args.txt"), word);
			ChildProcess c;
			ChildOptions options;
			options.program = SERVER_EXE;
			options.argv = {own.File("Server"), "cmdline"};
			options.outputFile = own.File("output.txt");
			ASSERT_TRUE(c.Start(options));
			// The wait ends on the tail of the usage line, so banner and usage are both written
			// before the output is read.
			ASSERT_TRUE(c.WaitForOutput("[--lb-port 2304]\n", kWaitMs)) << word;
			std::string out = c.Output();
			// The banner begins on a new line, after the echoed word.
			EXPECT_NE(std::string::npos, out.find("\nQuenlix - ")) << out;
			EXPECT_NE(std::string::npos, out.find("\nQuenlix [--port 34255] [--workers 3] [--plugin x] "
				"[--loadbalancer 192.168.0.1] [--lb-weight 1] [--lb-port 2304]\n")) << out;
		}
	}

	// The test plug-in's --tp_echo prints 'param name=value' for each listed name, so the server's
	// parameters can be read from the output.
	TEST_F(Startup, RealCommandLineWordCmdlineBecomesAParameter)
	{
		StartWithPlugin({"--tp_echo", "cmdline,version", "--version"});
		// --cmdline on the real command line is stored as the parameter cmdline=true, and
		// --version next to other options prints no version text.
		ASSERT_TRUE(Shows("param version=true"));
		EXPECT_NE(std::string::npos, child.Output().find("param cmdline=true"));
		EXPECT_EQ(std::string::npos, child.Output().find("Quenlix version"));
		EXPECT_EQ(std::string::npos, child.Output().find("--cmdline\n"));  // the real command line is not echoed
	}

	TEST_F(Startup, OptionValuesAndParameterKeyRulesInTheRealProcess)
	{
		// The expectations fix the key rules: --x=1 followed by y gives key x=1 with value y and
		// no key x; --a=b=c followed by an option gives key a=b with value c; -k alone gives
		// k=true; y, taken as a value, is no key.
		StartWithPlugin({"--tp_echo", "x=1,a=b,k,x,y", "--logfile", "-dash.log", "--x=1", "y", "--a=b=c", "-k"});
		// y is the last name echoed, so its line means every echo line is already written.
		ASSERT_TRUE(Shows("param y="));
		const std::string out = child.Output();
		EXPECT_NE(std::string::npos, out.find("param x=1=y")) << out;
		EXPECT_NE(std::string::npos, out.find("param a=b=c")) << out;
		EXPECT_NE(std::string::npos, out.find("param k=true")) << out;
		EXPECT_NE(std::string::npos, out.find("param x=(missing)")) << out;
		EXPECT_NE(std::string::npos, out.find("param y=(missing)")) << out;
		// The log file's name began with '-' and was taken as the value all the same.
		EXPECT_NE(std::string::npos, ReadFileText(folder.File("-dash.log")).find("test_plugin #1: LoadActions"));
	}

	TEST_F(Startup, LogLevelOptionAndDebugMarker)
	{
		// WARN shows neither line, verbose shows info only, debug shows both, and with the marker
		// file present even error shows both.
		const struct { bool marker; const char* level; bool debug; bool info; } cases[] = {
			{false, "WARN", false, false},
			{false, "verbose", false, true},
			{false, "debug", true, true},
			{true, "error", true, true},
		};
		for (const auto& c : cases)
		{
			TempFolder own;
			// The marker is created empty in the working folder; only its presence differs between
			// the cases.
			if (c.marker)
				WriteFileText(own.File("debug_logging_enabled"), "");
			ChildProcess p;
			ChildOptions options;
			options.program = SERVER_EXE;
			// --tp_stop 1 makes the process end on its own, so the whole output is there once
			// WaitForExit returns.
			options.argv = {own.File("Server"), "--cmdline", "--no-server", "--workingdir", own.path(),
				"--loglevel", c.level, "--plugin", TEST_PLUGIN, "--tp_stop", "1"};
			options.outputFile = own.File("output.txt");
			ASSERT_TRUE(p.Start(options));
			ChildExit exit;
			ASSERT_TRUE(p.WaitForExit(kWaitMs, &exit)) << c.level;
			const std::string out = p.Output();
			EXPECT_EQ(c.debug, out.find("test_plugin #1: debug probe") != std::string::npos) << c.level << "\n" << out;
			EXPECT_EQ(c.info, out.find("test_plugin #1: LoadActions") != std::string::npos) << c.level << "\n" << out;
		}
	}

	TEST_F(Startup, FailingPluginDoesNotStopTheNextOne)
	{
		// A library path that does not exist; its failure must be logged as a loader line, then an
		// ERROR line, both before the next plug-in's LoadActions.
		const std::string missing = folder.File("libmissing.so");
		Start({"--cmdline", "--no-server", "--workingdir", folder.path(), "--plugin", missing, "--add", TEST_PLUGIN});
		ASSERT_TRUE(Shows("test_plugin #1: LoadActions"));
		const std::string out = child.Output();
		const size_t dll = out.find("Loading DLL \"" + missing + "\" failed. Error Code: ");
		const size_t failed = out.find("ERROR: Loading " + missing + " failed\n");
		ASSERT_NE(std::string::npos, dll) << out;
		ASSERT_NE(std::string::npos, failed) << out;
		EXPECT_LT(dll, failed);
		EXPECT_LT(failed, out.find("test_plugin #1: LoadActions"));
	}

	// Started with systemd's default soft limit of 1024 descriptors, the host
	// works with the hard limit the unit sets.
	TEST_F(Startup, SoftDescriptorLimitIsRaisedToTheHardOne)
	{
		// The test lowers its own soft limit so the child inherits 1024, and puts it back right
		// after the start; with a hard limit of 1024 or less there is nothing to observe.
		rlimit own{};
		ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
		if (own.rlim_max <= 1024)
			GTEST_SKIP() << "hard limit " << own.rlim_max << " leaves nothing to raise";
		rlimit lowered = own;
		lowered.rlim_cur = 1024;
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
		StartWithPlugin({});
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
		// Waiting for the plug-in's line lets the child get through start-up before its limits are
		// read from /proc.
		ASSERT_TRUE(Shows("test_plugin #1: working dir "));
		std::ifstream limits("/proc/" + std::to_string(child.pid()) + "/limits");
		std::string line;
		std::string openFiles;
		// Only the 'Max open files' line is kept; if none is found, openFiles stays empty and the
		// regex check fails.
		while (std::getline(limits, line))
			if (line.compare(0, 14, "Max open files") == 0)
				openFiles = line;
		// /proc writes an infinite limit as 'unlimited'.
		const std::string hard = own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
		// The first number is the soft limit, the second the hard one; both must equal the hard
		// limit, as in 'Max open files   524288   524288   files'.
		EXPECT_TRUE(std::regex_search(openFiles, std::regex("^Max open files +" + hard + " +" + hard + " ")))
			<< openFiles;
	}

	// Without --workingdir the working directory is the folder of SERVER_EXE, not of argv[0],
	// which points into the temporary folder.
	TEST_F(Startup, WorkingDirectoryIsTheProgramDirectoryWithoutTheOption)
	{
		Start({"--cmdline", "--no-server", "--plugin", TEST_PLUGIN});
		ASSERT_TRUE(Shows("test_plugin #1: working dir "));
		EXPECT_NE(std::string::npos, child.Output().find("working dir " + DirectoryOfPath(SERVER_EXE, "/") + "\n"))
			<< child.Output();
	}

	TEST_F(Startup, PluginThreadsWaitForTheWholeStartup)
	{
		// Copied under another name, the test plug-in loads a second time and reports as #2.
		const std::string second = folder.File("second.so");
		ASSERT_TRUE(CopyFileTo(TEST_PLUGIN, second));
		StartWithPlugin({"--tp_load_delay_ms", "300", "--plugin", second});
		// The two lines may come in either order; both are awaited so the order check below sees
		// the whole output.
		ASSERT_TRUE(Shows("test_plugin #2: start-up finished"));
		ASSERT_TRUE(Shows("test_plugin #1: start-up finished"));
		const std::string out = child.Output();
		// The first plug-in's thread was started before the second library loaded.
		EXPECT_LT(out.find("test_plugin #2: LoadActions"), out.find("test_plugin #1: start-up finished")) << out;
	}

	// Stopping on request still unloads the plug-ins and ends the process normally with code 0.
	TEST_F(Startup, RequestStopEndsTheConsoleAfterUnloadingPlugins)
	{
		StartWithPlugin({"--tp_stop", "1"});
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit));
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		EXPECT_NE(std::string::npos, child.Output().find("test_plugin #1: UnloadActions"));
	}

	// The port listens with no worker to read it: the log says so at start.
	TEST_F(Startup, NoWorkersWarnThatNoRequestIsServed)
	{
		// '-3' yields the same warning text as '0', so a negative count is reported as 0; --port 0
		// lets the system pick a free port.
		for (const char* workers : {"0", "-3"})
		{
			SCOPED_TRACE(workers);
			TempFolder own;
			ChildProcess server;
			ChildOptions options;
			options.program = SERVER_EXE;
			options.argv = {own.File("Server"), "--cmdline", "--workingdir", own.path(), "--port", "0", "--workers",
				workers};
			options.unsetEnv = {"NOTIFY_SOCKET"};
			options.outputFile = own.File("output.txt");
			ASSERT_TRUE(server.Start(options));
			ASSERT_TRUE(server.WaitForOutput(
				"WARNING: No FastCGI worker threads (--workers 0): FastCGI requests will not be served\n", kWaitMs))
				<< server.Output();
			const std::string out = server.Output();
			// The warning comes after the start-up success line.
			EXPECT_LT(out.find("Server started up sucessfully!"), out.find("No FastCGI worker threads")) << out;
			// SIGTERM ends the console loop with exit code 0.
			server.Signal(SIGTERM);
			ChildExit exit;
			ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
			EXPECT_EQ(0, exit.code);
		}
	}

	TEST_F(Startup, ListenFailureEndsTheConsoleWithOne)
	{
		// The port is taken by a listening socket of the test.
		int taken = platform::CreateTcpSocket();
		ASSERT_TRUE(platform::BindAllInterfaces(taken, 0));
		ASSERT_TRUE(platform::ListenOn(taken, 1));
		// The port the system gave the test's socket; the child is asked for that same port.
		const std::string port = std::to_string(platform::LocalPort(taken));
		Start({"--cmdline", "--workingdir", folder.path(), "--port", port, "--workers", "0", "--plugin", TEST_PLUGIN});
		ChildExit exit;
		const bool ended = child.WaitForExit(kWaitMs, &exit);
		// Closed before the assertion, so the socket is not left open when the child did not end.
		platform::CloseSocket(taken);
		ASSERT_TRUE(ended) << child.Output();
		const std::string out = child.Output();
		EXPECT_NE(std::string::npos, out.find("ERROR: Error while starting listening to ports. Stopping server.")) << out;
		EXPECT_NE(std::string::npos, out.find("test_plugin #1: UnloadActions")) << out;
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(1, exit.code);
	}

	// A --port that is no port stops the start before anything is loaded or
	// opened, with the listen failure's exit code and a line naming it.
	TEST_F(Startup, PortThatIsNoPortStopsTheStartWithoutAListener)
	{
		// An address with a port, a port out of range, a bracketed address, a path, a negative
		// number and a number with trailing text; none is taken as a port.
		for (const char* value : {"127.0.0.1:41238", "99999", "[::1]:9000", "/tmp/wendro.sock", "-1", "80x"})
		{
			SCOPED_TRACE(value);
			TempFolder own;
			ChildOptions options;
			options.program = SERVER_EXE;
			options.argv = {own.File("Server"), "--cmdline", "--workingdir", own.path(), "--port", value, "--plugin",
				TEST_PLUGIN};
			options.unsetEnv = {"NOTIFY_SOCKET"};
			options.outputFile = own.File("output.txt");
			ChildProcess server;
			ASSERT_TRUE(server.Start(options));
			ChildExit exit;
			ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
			const std::string out = server.Output();
			EXPECT_TRUE(exit.exited);
			EXPECT_EQ(1, exit.code);
			EXPECT_NE(std::string::npos, out.find(std::string("ERROR: Invalid --port value \"") + value + "\"")) << out;
			// The value is rejected before any socket is created and before any plug-in loads.
			EXPECT_EQ(std::string::npos, out.find("Creating SOCKET")) << out;
			EXPECT_EQ(std::string::npos, out.find("Listening on port")) << out;
			EXPECT_EQ(std::string::npos, out.find("test_plugin #1: LoadActions")) << out;
		}
	}

	// The port opened is named; a --port without a value takes a free one.
	TEST_F(Startup, TheOpenedPortIsNamedInTheLog)
	{
		// --port as the last word has no value; the log then names the port actually opened.
		Start({"--cmdline", "--workingdir", folder.path(), "--workers", "1", "--port"});
		ASSERT_TRUE(Shows("Listening on port ")) << child.Output();
		const std::string out = child.Output();
		std::smatch m;
		// The port number is read from the log line itself, then must be neither 0 nor above
		// 65535.
		ASSERT_TRUE(std::regex_search(out, m, std::regex("Listening on port ([0-9]+)\n"))) << out;
		EXPECT_NE("0", m[1].str());
		EXPECT_LE(std::stoi(m[1].str()), 65535);
	}
}
