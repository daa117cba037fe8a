// The whole road: curl -> nginx -> the Server program -> the example plug-in.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/run_command.h"
#include "tests/support/thread_state.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
std::string Curl(const std::string& url)
{
	return RunCommand({"curl", "-s", "--max-time", "10", url}).output;
}

// The Server program in console mode with the example plug-in and 2 workers on
// a free port, its output in the folder; true once it listens.
bool StartExampleServer(ChildProcess& server, TempFolder& folder, uint16_t port,
	const std::vector<std::string>& moreArguments = {},
	const std::vector<std::pair<std::string, std::string>>& environment = {})
{
	ChildOptions options;
	options.program = WENDRO_SERVER_PROGRAM;
	options.argv = {"Server", "--cmdline", "--port", std::to_string(port), "--workers", "2", "--workingdir",
		folder.path(), "--plugin", WENDRO_HELLO_PLUGIN};
	options.argv.insert(options.argv.end(), moreArguments.begin(), moreArguments.end());
	options.setEnv = environment;
	options.outputFile = folder.File("server.out");
	return server.Start(options) && server.WaitForOutput("Server started up sucessfully!", 10000);
}

TEST(ServerBehindNginx, ExamplePluginAnswersThroughNginx)
{
	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	ChildProcess server;
	ASSERT_TRUE(StartExampleServer(server, folder, port)) << server.Output();

	NginxOptions nginxOptions;
	nginxOptions.backendPort = port;
	NginxInstance nginx(nginxOptions);
	ASSERT_TRUE(nginx.ok()) << nginx.error();

	EXPECT_EQ(Curl(nginx.url() + "/?a=hello"), "Hello, world!\n");
	EXPECT_EQ(Curl(nginx.url() + "/?a=hello&name=W%C3%A9ndro+x"), "Hello, W\xC3\xA9ndro x!\n");
	EXPECT_EQ(Curl(nginx.url() + "/?x=1"), "Error: Parameter 'action' not given.");
	EXPECT_EQ(Curl(nginx.url() + "/?a=nope"), "Error: Unknown action [nope]");
	EXPECT_NE(server.Output().find("Error: Unknown action [nope]"), std::string::npos) << server.Output();
	server.Kill();
}

// The server's files left in the temporary folder: all but its lock file,
// which it holds while it runs.
std::vector<std::string> UploadsLeft(const std::string& tmp)
{
	std::vector<std::string> left;
	for (const auto& entry : std::filesystem::directory_iterator(tmp))
	{
		const std::string name = entry.path().filename().string();
		if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0)
			left.push_back(name);
	}
	return left;
}

// A multipart upload to the example's action: it reads what it uses and
// removes every upload it asked for, the host those of the fields it never
// asks for, so the temporary folder keeps no file of the server (the body
// itself went to a file too, past the small spill size).
TEST(ServerBehindNginx, ExamplePluginLeavesNoUploadBehind)
{
	TempFolder folder;
	const std::string tmp = folder.File("tmp");
	ASSERT_EQ(0, ::mkdir(tmp.c_str(), 0700));
	const std::string upload = folder.Write("data.bin", std::string(100000, 'u'));
	const std::string other = folder.Write("other.bin", std::string(5 << 20, 'o'));
	const uint16_t port = FreeLoopbackPort();
	ChildProcess server;
	ASSERT_TRUE(StartExampleServer(server, folder, port, {"--fcgi_body_spill_size", "4096"}, {{"TMPDIR", tmp}}))
		<< server.Output();
	NginxOptions nginxOptions;
	nginxOptions.backendPort = port;
	NginxInstance nginx(nginxOptions);
	ASSERT_TRUE(nginx.ok()) << nginx.error();

	const struct
	{
		std::vector<std::string> fields;
		std::string answer;
	} cases[] = {
		{{"name=Tester", "file=@" + upload + ";filename=data.bin"}, "Hello, Tester!\nGot 100000 bytes of \"data.bin\".\n"},
		{{"name=Tester", "other=@" + other + ";filename=other.bin", "file=@" + upload + ";filename=data.bin",
			 "more=x"},
			"Hello, Tester!\nGot 100000 bytes of \"data.bin\".\n"},
		{{"other=@" + other + ";filename=other.bin"}, "Hello, world!\n"},
		// A file name arrives a unit per byte sent; the example gives back
		// the low bytes, the name as sent (UTF-8, or any bytes).
		{{"file=@" + upload + ";filename=B\xC3\xBC" "cher.bin"}, "Hello, world!\nGot 100000 bytes of \"B\xC3\xBC" "cher.bin\".\n"},
		{{"file=@" + upload + ";filename=\xFE\xFF.bin"}, "Hello, world!\nGot 100000 bytes of \"\xFE\xFF.bin\".\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fields.size());
		std::vector<std::string> command = {"curl", "-s", "--max-time", "10"};
		for (const std::string& field : c.fields)
		{
			command.push_back("-F");
			command.push_back(field);
		}
		command.push_back(nginx.url() + "/?a=hello");
		EXPECT_EQ(c.answer, RunCommand(command).output);
		const std::vector<std::string> left = UploadsLeft(tmp);
		EXPECT_TRUE(left.empty()) << left.front();
	}
	server.Kill();
}

TEST(ServerBehindNginx, WebServerOutsideTheAllowedClientsIsRefused)
{
	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	ChildProcess server;
	// nginx connects from 127.0.0.1.
	ASSERT_TRUE(StartExampleServer(server, folder, port, {}, {{"FCGI_WEB_SERVER_ADDRS", "127.0.0.2"}}))
		<< server.Output();

	NginxOptions nginxOptions;
	nginxOptions.backendPort = port;
	NginxInstance nginx(nginxOptions);
	ASSERT_TRUE(nginx.ok()) << nginx.error();

	const std::string status =
		RunCommand({"curl", "-s", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", nginx.url() + "/?a=hello"})
			.output;
	EXPECT_EQ(status, "502");
	EXPECT_TRUE(server.WaitForOutput("WARNING: Refused FastCGI connection from 127.0.0.1: not an allowed client", 5000))
		<< server.Output();
	EXPECT_EQ(server.Output().find("Hello"), std::string::npos) << server.Output();
	server.Kill();
}

// The parameter and request bounds of the FastCGI port, of one connection and
// of all, are server parameters.
TEST(ServerBounds, FastCgiParameterAndRequestBoundsComeFromTheCommandLine)
{
	using namespace fcgi_records;
	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	ChildProcess server;
	ASSERT_TRUE(StartExampleServer(
		server, folder, port, {"--fcgi_max_params_size", "1000", "--fcgi_max_requests_per_connection", "2",
			"--fcgi_params_memory", "1500"}))
		<< server.Output();

	// 1,000 bytes of parameters, the query's pair included, are served.
	const std::string query = Pair("QUERY_STRING", "a=hello");
	const std::string pad = Pair("HTTP_X", std::string(1000 - query.size() - 11, 'x'));
	ASSERT_EQ(query.size() + pad.size(), 1000u);
	{
		RawFcgiConnection c(port);
		ASSERT_TRUE(c.Send(BeginRequest(1) + Record(kParams, 1, query + pad) + Params(1, {}) + Stdin(1, "")));
		EXPECT_NE(StdoutOf(c.ReadUntilEnd(1), 1).find("Hello, world!"), std::string::npos);
	}
	// One byte more is answered 431 once the request has been sent, then the
	// connection closes.
	{
		RawFcgiConnection c(port);
		ASSERT_TRUE(c.Send(BeginRequest(1) + Record(kParams, 1, query + pad + "x") + Params(1, {}) + Stdin(1, "")));
		EXPECT_EQ(StdoutOf(c.ReadUntilEnd(1), 1).find("Status: 431 Request Header Fields Too Large\r\n"), 0u);
		EXPECT_TRUE(c.WaitClosed(5000));
		EXPECT_TRUE(server.WaitForOutput(
			"FastCGI connection closed: parameters of request 1 exceed fcgi_max_params_size (1000 bytes)", 5000))
			<< server.Output();
	}
	// Two unfinished requests are held; a third is answered 431 and closes
	// the connection. The server is a child process, which reports no state
	// to wait on: the looks at a connection that stays open are of absence
	// (a close would follow at once the bytes that cause it), and the answer
	// that follows on the same connection shows it was open still.
	{
		RawFcgiConnection c(port);
		ASSERT_TRUE(c.Send(BeginRequest(1) + BeginRequest(2)));
		EXPECT_FALSE(c.WaitClosed(100));
		ASSERT_TRUE(c.Send(BeginRequest(3) + Params(3, {}) + Stdin(3, "")));
		EXPECT_EQ(StdoutOf(c.ReadUntilEnd(3), 3).find("Status: 431 Request Header Fields Too Large\r\n"), 0u);
		EXPECT_TRUE(c.WaitClosed(5000));
		EXPECT_TRUE(server.WaitForOutput("fcgi_max_requests_per_connection (2) allows", 5000)) << server.Output();
	}
	// Unfinished parameters of all connections together: 900 bytes held on
	// one, 700 more on another close that other one.
	{
		RawFcgiConnection holding(port);
		ASSERT_TRUE(holding.Send(BeginRequest(1) + Record(kParams, 1, Pair("HTTP_X", std::string(900 - 8, 'x')))));
		EXPECT_FALSE(holding.WaitClosed(200));
		RawFcgiConnection passing(port);
		passing.Send(BeginRequest(1) + Record(kParams, 1, Pair("HTTP_Y", std::string(700 - 8, 'y'))));
		EXPECT_TRUE(passing.WaitClosed(5000));
		EXPECT_TRUE(server.WaitForOutput("would exceed fcgi_params_memory (1500 bytes)", 5000)) << server.Output();
		EXPECT_FALSE(holding.WaitClosed(100));
	}
	server.Kill();
}

bool AllStopped(pid_t pid)
{
	const std::string states = test_support::ThreadStatesOf(pid);
	return !states.empty() && states.find_first_not_of("Tt") == std::string::npos;
}

bool NoneStopped(pid_t pid)
{
	const std::string states = test_support::ThreadStatesOf(pid);
	return !states.empty() && states.find_first_of("Tt") == std::string::npos;
}

// Ctrl-Z and fg, or a debugger attaching: Linux ends some waits with EINTR
// when the process goes on, without any handler. The server waits again,
// silently, and answers on both of its ports.
TEST(ServerInTheConsole, StoppedAndContinuedGoesOnSilently)
{
	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	const uint16_t streamPort = FreeLoopbackPort();
	ChildProcess server;
	ASSERT_TRUE(StartExampleServer(server, folder, port,
		{"--plugin", WENDRO_TEST_PLUGIN, "--tp_stream_port", std::to_string(streamPort)}))
		<< server.Output();
	// The stream service's port opens first, with a line of the same ending.
	ASSERT_TRUE(server.WaitForOutput("Listening on port " + std::to_string(port), 10000)) << server.Output();
	ASSERT_NE(server.Output().find("tp_echo: Server started up sucessfully!"), std::string::npos) << server.Output();
	const int stream = nettest::ConnectTo(nettest::Loopback(), streamPort);
	ASSERT_GE(stream, 0);
	for (int i = 0; i < 5; ++i)
	{
		SCOPED_TRACE(i);
		server.Signal(SIGSTOP);
		ASSERT_TRUE(nettest::WaitUntil([&] { return AllStopped(server.pid()); }, 10000)) << test_support::ThreadStatesOf(server.pid());
		server.Signal(SIGCONT);
		ASSERT_TRUE(nettest::WaitUntil([&] { return NoneStopped(server.pid()); }, 10000)) << test_support::ThreadStatesOf(server.pid());
		// A request after each continue: what the interrupted wait would
		// have logged is written before the next wait reports it.
		using namespace fcgi_records;
		RawFcgiConnection c(port);
		ASSERT_TRUE(c.Send(BeginRequest(1) + Params(1, {{"QUERY_STRING", "a=hello"}}) + Params(1, {}) + Stdin(1, "")));
		EXPECT_NE(StdoutOf(c.ReadUntilEnd(1, 10000), 1).find("Hello, world!\n"), std::string::npos);
		const std::string ping = "ping " + std::to_string(i);
		ASSERT_TRUE(nettest::SendAll(stream, ping));
		EXPECT_EQ(nettest::ReceiveFor(stream, ping.size(), 10000), ping);
	}
	platform::CloseSocket(stream);
	const std::string output = server.Output();
	EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
	EXPECT_EQ(output.find("Select error"), std::string::npos) << output;
	server.Kill();
}

// The driver's lines are log lines: they reach the log file beside the others.
TEST(ServerLogFile, HoldsTheDriversLines)
{
	using namespace fcgi_records;
	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	const std::string logFile = folder.File("server.log");
	ChildProcess server;
	ASSERT_TRUE(StartExampleServer(server, folder, port, {"--logfile", logFile})) << server.Output();
	{
		RawFcgiConnection c(port);
		ASSERT_TRUE(c.Send(Record(kStdin, 9, "x") + BeginRequest(1) + BeginRequest(1)));
		EXPECT_TRUE(c.WaitClosed(5000));
	}
	const std::vector<std::string> lines = {
		"ERROR: FCGIProtocolDriver received STDIN for non-existing id 9. Ignoring.",
		"ERROR: Caught exception while processing request #1: FCGIProtocolDriver received duplicate BEGIN_REQUEST id 1.",
	};
	ASSERT_TRUE(server.WaitForOutput(lines.back(), 5000)) << server.Output();
	const std::string logged = ReadFileText(logFile);
	for (const std::string& line : lines)
		EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
	EXPECT_NE(logged.find("Listening on port " + std::to_string(port)), std::string::npos) << logged;
	server.Kill();
}
}  // namespace
