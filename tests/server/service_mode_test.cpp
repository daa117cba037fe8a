// Service mode against a real notify socket: the test binds a Unix datagram
// socket, hands it to Server as NOTIFY_SOCKET and reads what Server reports,
// then sends the control signals the service manager would.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"

namespace
{
	const int kWaitMs = 10000;

	bool StartsWith(const std::string& text, const std::string& prefix)
	{
		return text.compare(0, prefix.size(), prefix) == 0;
	}

	class Service : public ::testing::Test
	{
	protected:
		Service() : notify(folder.File("notify.sock")) {}

		// Service mode: no argument; the options come from "args.txt".
		void Start(const std::vector<std::string>& lines, bool withNotifySocket = true)
		{
			std::string text;
			for (const std::string& line : lines)
				text += line + "\n";
			WriteFileText(folder.File("args.txt"), text);
			ChildOptions options;
			options.program = SERVER_EXE;
			options.argv = {folder.File("Server")};
			options.outputFile = folder.File("output.txt");
			options.setEnv = {{"TMPDIR", folder.path()}};
			if (withNotifySocket)
				options.setEnv.push_back({"NOTIFY_SOCKET", folder.File("notify.sock")});
			else
				options.unsetEnv = {"NOTIFY_SOCKET"};
			ASSERT_TRUE(child.Start(options));
		}

		// Two copies of the test plug-in, loaded as b then a: "#1" is b, "#2" is a.
		std::vector<std::string> TwoPlugins(std::vector<std::string> extra = {})
		{
			const std::string b = folder.File("b-plugin.so");
			const std::string a = folder.File("a-plugin.so");
			CopyFileTo(TEST_PLUGIN, b);
			CopyFileTo(TEST_PLUGIN, a);
			std::vector<std::string> lines = {"--no-server", "--workingdir", folder.path(), "--plugin", b, "--plugin", a};
			lines.insert(lines.end(), extra.begin(), extra.end());
			return lines;
		}

		TempFolder folder;
		NotifySocket notify;
		ChildProcess child;
	};

	TEST_F(Service, ReadyOnlyAfterTheStartupThenStopUnloadsInPathOrder)
	{
		ASSERT_TRUE(notify.bound());
		Start(TwoPlugins({"--tp_load_delay_ms", "200"}));
		const std::string first = notify.Receive(kWaitMs);
		ASSERT_TRUE(StartsWith(first, "READY=1")) << first;
		// Nothing was reported before the whole start-up had run.
		EXPECT_NE(std::string::npos, child.Output().find("test_plugin #2: LoadActions"));

		child.Signal(SIGTERM);
		const std::string stop = notify.Receive(kWaitMs);
		EXPECT_TRUE(StartsWith(stop, "STOPPING=1")) << stop;
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit));
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		const std::string out = child.Output();
		const size_t a = out.find("test_plugin #2: UnloadActions");
		const size_t b = out.find("test_plugin #1: UnloadActions");
		ASSERT_NE(std::string::npos, a) << out;
		ASSERT_NE(std::string::npos, b) << out;
		EXPECT_LT(a, b);
		EXPECT_EQ("", notify.Receive(100));
	}

	TEST_F(Service, InterrogateReportsRunningShutdownOnlyStopped)
	{
		ASSERT_TRUE(notify.bound());
		Start(TwoPlugins());
		ASSERT_TRUE(StartsWith(notify.Receive(kWaitMs), "READY=1"));
		child.Signal(SIGHUP);
		EXPECT_TRUE(StartsWith(notify.Receive(kWaitMs), "READY=1"));
		child.Signal(SIGPWR);
		EXPECT_TRUE(StartsWith(notify.Receive(kWaitMs), "STOPPING=1"));
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit));
		EXPECT_EQ(0, exit.code);
		EXPECT_EQ(std::string::npos, child.Output().find("UnloadActions"));
		EXPECT_EQ("", notify.Receive(100));
	}

	TEST_F(Service, RequestStopStopsTheService)
	{
		ASSERT_TRUE(notify.bound());
		Start(TwoPlugins({"--tp_stop", "1"}));
		EXPECT_TRUE(StartsWith(notify.Receive(kWaitMs), "READY=1"));
		EXPECT_TRUE(StartsWith(notify.Receive(kWaitMs), "STOPPING=1"));
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit));
		EXPECT_EQ(0, exit.code);
		EXPECT_NE(std::string::npos, child.Output().find("test_plugin #2: UnloadActions"));
	}

	// Each control while the plug-in is still in LoadActions: the service
	// answers once the start-up is over, and never reports running after
	// stopped nor unloads a plug-in that is still loading.
	TEST_F(Service, ControlsDuringASlowStartupAreAnsweredAfterIt)
	{
		ASSERT_TRUE(notify.bound());
		const struct
		{
			const char* name;
			int signal;
			std::vector<std::string> reports;
			bool unloads;
		} cases[] = {
			{"stop", SIGTERM, {"STOPPING=1"}, true},
			{"shutdown", SIGPWR, {"STOPPING=1"}, false},
			{"interrogate", SIGHUP, {"READY=1"}, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			child.Kill();
			Start({"--no-server", "--workingdir", folder.path(), "--plugin", TEST_PLUGIN, "--tp_load_delay_ms", "1000"});
			ASSERT_TRUE(child.WaitForOutput("test_plugin #1: LoadActions\n", kWaitMs)) << child.Output();
			child.Signal(c.signal);
			EXPECT_EQ("", notify.Receive(300)) << "reported while the plug-in loads";
			for (const std::string& expected : c.reports)
			{
				const std::string report = notify.Receive(kWaitMs);
				EXPECT_TRUE(StartsWith(report, expected)) << report;
				EXPECT_NE(std::string::npos, child.Output().find("test_plugin #1: LoadActions done")) << report;
			}
			if (c.signal == SIGHUP)
			{
				child.Signal(SIGTERM);
				EXPECT_TRUE(StartsWith(notify.Receive(kWaitMs), "STOPPING=1"));
			}
			ChildExit exit;
			ASSERT_TRUE(child.WaitForExit(kWaitMs, &exit)) << child.Output();
			EXPECT_TRUE(exit.exited);
			EXPECT_EQ(0, exit.code);
			EXPECT_EQ("", notify.Receive(100));
			const std::string out = child.Output();
			const size_t done = out.find("test_plugin #1: LoadActions done");
			const size_t unload = out.find("test_plugin #1: UnloadActions");
			if (c.unloads || c.signal == SIGHUP)
			{
				ASSERT_NE(std::string::npos, unload) << out;
				EXPECT_LT(done, unload) << out;
			}
			else
			{
				EXPECT_EQ(std::string::npos, unload) << out;
			}
		}
	}

	TEST_F(Service, WithoutServiceManagerEndsAtOnceWithZero)
	{
		Start({"--no-server", "--plugin", TEST_PLUGIN}, false);
		ChildExit exit;
		ASSERT_TRUE(child.WaitForExit(3000, &exit));
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		// Only the lines of "args.txt" (and the empty last one): no start-up ran.
		EXPECT_EQ("--no-server\n--plugin\n" + std::string(TEST_PLUGIN) + "\n\n", child.Output());
	}
}
