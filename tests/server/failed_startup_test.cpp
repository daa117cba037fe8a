// Plug-ins whose LoadActions throws or faults, loaded before a good one, in
// the console and in service mode (a real notify socket): a throw is that
// library's failed load and the start goes on to a served port; a fault ends
// the start-up and the process by itself, never reported ready, never with
// exit code 0, and without any UnloadActions. A service whose port cannot be
// opened is not reported ready either.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "platform/tcp_listener.h"
#include "tests/support/child_process.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "tests/support/server_child.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;
const char kHtml[] = "Content-type: text/html; charset=UTF-8\r\n\r\n";

bool StartsWith(const std::string& text, const std::string& prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

// One Server process in a folder of its own, with copies of the test plug-in
// loaded in the order given (the first is "#1", and so on).
struct ServerRun
{
	ServerRun(bool service, const std::vector<std::string>& copies, const std::vector<std::string>& extra)
		: notify(folder.File("notify.sock"))
	{
		std::vector<std::string> options = {"--port", "0", "--workers", "2", "--workingdir", folder.path()};
		for (const std::string& copy : copies)
		{
			EXPECT_TRUE(CopyFileTo(TEST_PLUGIN, Plugin(copy)));
			options.push_back("--plugin");
			options.push_back(Plugin(copy));
		}
		options.insert(options.end(), extra.begin(), extra.end());

		const ChildOptions child = ServerChildOptions(SERVER_EXE, folder.path(), service, options, folder.path());
		EXPECT_TRUE(notify.bound());
		EXPECT_TRUE(server.Start(child));
	}

	std::string Plugin(const std::string& copy) const { return folder.File(copy); }

	// The port the log names, or 0.
	uint16_t ListeningPort() const
	{
		std::smatch m;
		const std::string out = server.Output();
		if (!std::regex_search(out, m, std::regex("Listening on port ([0-9]+)\n")))
			return 0;
		return static_cast<uint16_t>(std::stoi(m[1].str()));
	}

	// The answer to "a=first&c=tp" on a new FastCGI connection.
	std::string Ask() const
	{
		using namespace fcgi_records;
		RawFcgiConnection connection(ListeningPort());
		if (!connection.connected())
			return "(no connection)";
		connection.Send(BeginRequest(1) + Params(1, {{"QUERY_STRING", "a=first&c=tp"}}) + Params(1, {}) + Stdin(1, ""));
		return StdoutOf(connection.ReadUntilEnd(1, kWaitMs), 1);
	}

	TempFolder folder;
	NotifySocket notify;
	ChildProcess server;
};

const bool kModes[] = {false, true};

const char* ModeName(bool service)
{
	return service ? "service" : "console";
}

TEST(FailedStartup, ThrowingLoadActionsIsThatLibrarysFailedLoadAndTheNextOneServes)
{
	for (bool service : kModes)
	{
		SCOPED_TRACE(ModeName(service));
		ServerRun run(service, {"thrower.so", "good.so"}, {"--tp_throw_load", "1"});
		if (service)
		{
			// Ready only with the port open and served by the good plug-in.
			const std::string ready = run.notify.Receive(kWaitMs);
			ASSERT_TRUE(StartsWith(ready, "READY=1")) << ready << run.server.Output();
		}
		else
		{
			ASSERT_TRUE(run.server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << run.server.Output();
		}
		EXPECT_EQ(std::string(kHtml) + "echo first", run.Ask()) << run.server.Output();
		const std::string thrower = run.Plugin("thrower.so");
		std::string out = run.server.Output();
		const size_t threw = out.find("ERROR: LoadActions of \"" + thrower +
			"\" threw: test plug-in load failure. The library counts as not loaded (no UnloadActions for it).\n");
		const size_t failed = out.find("ERROR: Loading " + thrower + " failed\n");
		ASSERT_NE(std::string::npos, threw) << out;
		ASSERT_NE(std::string::npos, failed) << out;
		EXPECT_LT(threw, failed);
		EXPECT_LT(failed, out.find("test_plugin #2: LoadActions done"));
		EXPECT_EQ(std::string::npos, out.find("Fatal exception")) << out;

		run.server.Signal(SIGTERM);
		if (service)
		{
			EXPECT_TRUE(StartsWith(run.notify.Receive(kWaitMs), "STOPPING=1"));
		}
		ChildExit exit;
		ASSERT_TRUE(run.server.WaitForExit(kWaitMs, &exit)) << run.server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		out = run.server.Output();
		EXPECT_NE(std::string::npos, out.find("test_plugin #2: UnloadActions")) << out;
		EXPECT_EQ(std::string::npos, out.find("test_plugin #1: UnloadActions")) << out;
	}
}

TEST(FailedStartup, FaultInLoadActionsEndsTheProcessWith101NeverReady)
{
	for (bool service : kModes)
	{
		SCOPED_TRACE(ModeName(service));
		ServerRun run(service, {"thrower.so", "faulter.so", "good.so"}, {"--tp_throw_load", "1", "--tp_crash_load", "2"});
		// It ends by itself: no signal is sent.
		ChildExit exit;
		ASSERT_TRUE(run.server.WaitForExit(kWaitMs, &exit)) << run.server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(101, exit.code);
		if (service)
		{
			const std::string stopped = run.notify.Receive(0);
			EXPECT_EQ("STOPPING=1\nSTATUS=Stopped (exit code 101)", stopped);
			EXPECT_EQ("", run.notify.Receive(0)) << "a report after the stop";
		}
		const std::string out = run.server.Output();
		EXPECT_NE(std::string::npos, out.find("ERROR: Loading " + run.Plugin("thrower.so") + " failed\n")) << out;
		EXPECT_NE(std::string::npos, out.find("ERROR: Fatal exception (APPLICATION CRASHED)")) << out;
		EXPECT_NE(std::string::npos, out.find("ERROR: The start-up crashed in LoadActions of \"" +
			run.Plugin("faulter.so") + "\". Stopping server with exit code 101")) << out;
		EXPECT_EQ(std::string::npos, out.find("test_plugin #3: LoadActions")) << out;
		EXPECT_EQ(std::string::npos, out.find("Listening on port")) << out;
		EXPECT_EQ(std::string::npos, out.find(": UnloadActions")) << out;
		EXPECT_EQ(std::string::npos, out.find("start-up finished")) << out;
	}
}

// A port that cannot be opened is no served port either: the service reports
// stopped, never ready, and ends with 1 after unloading its plug-ins.
TEST(FailedStartup, ListenFailureOfTheServiceIsNeverReportedReady)
{
	const int taken = platform::CreateTcpSocket();
	ASSERT_TRUE(platform::BindAllInterfaces(taken, 0));
	ASSERT_TRUE(platform::ListenOn(taken, 1));
	ServerRun run(true, {"good.so"}, {"--port", std::to_string(platform::LocalPort(taken))});
	ChildExit exit;
	const bool ended = run.server.WaitForExit(kWaitMs, &exit);
	platform::CloseSocket(taken);
	ASSERT_TRUE(ended) << run.server.Output();
	EXPECT_TRUE(exit.exited);
	EXPECT_EQ(1, exit.code);
	EXPECT_EQ("STOPPING=1\nSTATUS=Stopped (exit code 1)", run.notify.Receive(0));
	EXPECT_EQ("", run.notify.Receive(0)) << "a report after the stop";
	const std::string out = run.server.Output();
	EXPECT_NE(std::string::npos, out.find("ERROR: Error while starting listening to ports. Stopping server.")) << out;
	EXPECT_NE(std::string::npos, out.find("test_plugin #1: UnloadActions")) << out;
}
}  // namespace
