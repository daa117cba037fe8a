// The Server program's own life around its plug-ins: a stop while requests run
// in an action (through nginx, console and service mode), a second Ctrl-C,
// the sweep of temporary files a killed process left, and the lone --help and
// --version. Real processes, sockets and files throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "server/files/temp_files.h"
#include "tests/support/child_process.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "tests/support/server_child.h"
#include "tests/support/sanitizers.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_instance.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;

size_t Count(const std::string& text, const std::string& needle)
{
	size_t n = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		++n;
	return n;
}

std::vector<std::string> FileNames(const std::string& folder)
{
	std::vector<std::string> names;
	std::error_code error;
	for (const auto& entry : std::filesystem::directory_iterator(folder, error))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

std::vector<std::string> ServerTempFiles(const std::string& folder)
{
	std::vector<std::string> names;
	for (const std::string& name : FileNames(folder))
		if (name.compare(0, 3, "zqm") == 0)
			names.push_back(name);
	return names;
}

class ServerProcess : public ::testing::Test
{
protected:
	ServerProcess() : tmp(folder.File("tmp")), notify(folder.File("notify.sock"))
	{
		std::filesystem::create_directory(tmp);
	}

	// Console mode with --cmdline, or service mode with the lines in "args.txt".
	void Start(bool service, std::vector<std::string> options)
	{
		const ChildOptions child = ServerChildOptions(SERVER_EXE, folder.path(), service, options, tmp);
		ASSERT_TRUE(server.Start(child));
	}

	std::vector<std::string> Serving(uint16_t port, const std::string& plugin, std::vector<std::string> extra = {})
	{
		std::vector<std::string> options = {"--port", std::to_string(port), "--workers", "8", "--workingdir",
			folder.path(), "--plugin", plugin};
		options.insert(options.end(), extra.begin(), extra.end());
		return options;
	}

	// curl through nginx, in the background: its output is the body, a line
	// break and the HTTP status.
	std::unique_ptr<ChildProcess> Curl(const std::string& url, int index)
	{
		auto curl = std::make_unique<ChildProcess>();
		ChildOptions options;
		options.program = "/usr/bin/curl";
		options.argv = {"curl", "-s", "--max-time", "30", "-w", "\n%{http_code}", url};
		options.outputFile = folder.File("curl" + std::to_string(index) + ".out");
		EXPECT_TRUE(curl->Start(options));
		return curl;
	}

	TempFolder folder;
	std::string tmp;  // the server's TMPDIR
	NotifySocket notify;
	ChildProcess server;
};

// SIGTERM, SIGINT or, in the console, a hang-up (SIGHUP) while requests sleep
// in an action: every one of them gets its whole answer through nginx (nginx keeps its backend connections, so the
// stop must close them after the answers), UnloadActions runs, the exit code
// is 0, and the service reports stopped once. The stop time-out is far longer
// than any machine needs for the sleeps, so none is cut however slow it is.
TEST_F(ServerProcess, StopLetsTheRequestsInFlightFinish)
{
	const struct
	{
		const char* name;
		bool service;
		int signal;
	} cases[] = {
		{"console SIGTERM", false, SIGTERM},
		{"console SIGINT", false, SIGINT},
		{"console hang-up", false, SIGHUP},
		{"service SIGTERM", true, SIGTERM},
		{"service shutdown", true, SIGPWR},
	};
	const int kRequests = 6;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(notify.bound());
		const uint16_t port = FreeLoopbackPort();
		Start(c.service, Serving(port, TEST_PLUGIN, {"--tp_sleep_ms", "1500", "--fcgi_stop_timeout", "600"}));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
		if (c.service)
		{
			ASSERT_EQ(0u, notify.Receive(kWaitMs).find("READY=1"));
		}
		NginxOptions nginxOptions;
		nginxOptions.backendPort = port;
		NginxInstance nginx(nginxOptions);
		ASSERT_TRUE(nginx.ok()) << nginx.error();

		std::vector<std::unique_ptr<ChildProcess>> curls;
		for (int i = 0; i < kRequests; ++i)
			curls.push_back(Curl(nginx.url() + "/?a=tp_sleep", i));
		ASSERT_TRUE(nettest::WaitUntil([&] { return Count(server.Output(), "sleep begins") == kRequests; }, kWaitMs))
			<< server.Output();
		server.Signal(c.signal);

		for (int i = 0; i < kRequests; ++i)
		{
			ChildExit curlExit;
			ASSERT_TRUE(curls[i]->WaitForExit(kWaitMs, &curlExit));
			EXPECT_EQ("slept 1500\n200", curls[i]->Output()) << "request " << i;
		}
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		const bool unloads = c.signal != SIGPWR;
		EXPECT_EQ(unloads ? 1u : 0u, Count(server.Output(), "test_plugin #1: UnloadActions")) << server.Output();
		EXPECT_NE(std::string::npos, server.Output().find(": Stopping: 6 requests running, ")) << server.Output();
		EXPECT_EQ(std::string::npos, server.Output().find("Stop time-out")) << server.Output();
		if (c.service)
		{
			EXPECT_EQ(0u, notify.Receive(1000).find("STOPPING=1"));
			EXPECT_EQ("", notify.Receive(300)) << "reported more than once";
		}
		EXPECT_EQ(std::string::npos, nginx.errorLog().find("upstream")) << nginx.errorLog();
	}
}

// Whether signal_number is in the mask of /proc/<pid>/status under key
// ("SigIgn", "SigCgt"): a hexadecimal word, bit n - 1 for signal n.
bool InSignalMask(pid_t pid, const std::string& key, int signal_number)
{
	const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
	const size_t at = status.find("\n" + key + ":");
	if (at == std::string::npos)
		return false;
	const unsigned long long mask = std::stoull(status.substr(at + key.size() + 2), nullptr, 16);
	return (mask >> (signal_number - 1)) & 1ULL;
}

// A console Server catches the hang-up (the terminal closing stops it), but one
// started with the hang-up ignored (nohup) keeps it ignored, outlives it and
// still stops on SIGTERM.
TEST_F(ServerProcess, HangUpIgnoredAtStartStaysIgnored)
{
	for (const bool nohup : {false, true})
	{
		SCOPED_TRACE(nohup ? "under nohup" : "plain console");
		const uint16_t port = FreeLoopbackPort();
		ChildOptions child;
		child.program = nohup ? "/usr/bin/nohup" : SERVER_EXE;
		child.argv = {SERVER_EXE, "--cmdline"};
		if (nohup)
			child.argv.insert(child.argv.begin(), "nohup");
		for (const std::string& option : Serving(port, TEST_PLUGIN))
			child.argv.push_back(option);
		child.outputFile = folder.File("server.out");
		child.setEnv = {{"TMPDIR", tmp}};
		child.unsetEnv = {"NOTIFY_SOCKET"};
		ASSERT_TRUE(server.Start(child));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
		EXPECT_EQ(nohup, InSignalMask(server.pid(), "SigIgn", SIGHUP));
		EXPECT_EQ(!nohup, InSignalMask(server.pid(), "SigCgt", SIGHUP));

		server.Signal(nohup ? SIGHUP : SIGTERM);
		if (nohup)
		{
			// Still serving after the hang-up, then stopped as ever.
			RawFcgiConnection connection(port);
			ASSERT_TRUE(connection.connected());
			ASSERT_TRUE(connection.Send(fcgi_records::BeginRequest(1) +
				fcgi_records::Params(1, {{"QUERY_STRING", "a=nothing_here"}}) + fcgi_records::Params(1, {}) +
				fcgi_records::Stdin(1, "")));
			EXPECT_TRUE(HasEndRequest(connection.ReadUntilEnd(1, kWaitMs), 1)) << server.Output();
			server.Signal(SIGTERM);
		}
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		EXPECT_EQ(1u, Count(server.Output(), ": Stopping: ")) << server.Output();
		EXPECT_EQ(1u, Count(server.Output(), "test_plugin #1: UnloadActions")) << server.Output();
	}
}

// The voluntary context switches of all the process's threads so far: each is
// a thread that slept and was woken.
long long WakeUps(pid_t pid, std::string* perThread)
{
	long long total = 0;
	perThread->clear();
	std::error_code error;
	for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
	{
		const std::string status = ReadFileText(task.path().string() + "/status");
		const std::string key = "\nvoluntary_ctxt_switches:";
		const size_t at = status.find(key);
		if (at == std::string::npos)
			continue;  // the thread ended meanwhile
		const long long n = std::stoll(status.substr(at + key.size()));
		total += n;
		*perThread += task.path().filename().string() + ":" + std::to_string(n) + " ";
	}
	return total;
}

// Idle, with no connection, no thread wakes on a clock: the main loop sleeps
// until a stop, in console and in service mode, and the stop still ends the
// process at once: with nothing running it waits for no time-out (a stop
// time-out of ten minutes would outlast the wait for the exit).
TEST_F(ServerProcess, IdleNoThreadWakesAndAStopStillEndsAtOnce)
{
	for (const bool service : {false, true})
	{
		SCOPED_TRACE(service ? "service" : "console");
		ASSERT_TRUE(notify.bound());
		const uint16_t port = FreeLoopbackPort();
		Start(service, Serving(port, TEST_PLUGIN, {"--fcgi_stop_timeout", "600"}));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
		if (service)
		{
			ASSERT_EQ(0u, notify.Receive(kWaitMs).find("READY=1"));
		}
		// Stretches of 3 s are looked at until one is quiet, so that the
		// start-up's last steps, however slow, only make it look again. A step
		// of a second would show 3 in every one; a spurious wake-up of the
		// machine's own (a page fault's I/O, say) is let pass once. The thread
		// sanitizer's own thread wakes ten times a second.
		if (!kThreadSanitizer)
		{
			std::string before, after;
			long long woke = 0;
			const auto looking = std::chrono::steady_clock::now();
			do
			{
				const long long first = WakeUps(server.pid(), &before);
				std::this_thread::sleep_for(std::chrono::seconds(3));  // nothing may happen meanwhile
				woke = WakeUps(server.pid(), &after) - first;
			} while (woke > 1 && std::chrono::steady_clock::now() - looking < std::chrono::milliseconds(2 * kWaitMs));
			EXPECT_LE(woke, 1) << "before: " << before << "\nafter: " << after;
		}

		server.Signal(SIGTERM);
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		EXPECT_NE(std::string::npos, server.Output().find(": Stopping: 0 requests running, 0 connections open\n"))
			<< server.Output();
		EXPECT_EQ(std::string::npos, server.Output().find("Stop time-out")) << server.Output();
		EXPECT_EQ(1u, Count(server.Output(), "test_plugin #1: UnloadActions")) << server.Output();
		if (service)
		{
			EXPECT_EQ(0u, notify.Receive(1000).find("STOPPING=1"));
		}
	}
}

// An action that still runs past the stop time-out: the stop says what it
// waited for and what it cut, and leaves the plug-in loaded (its action still
// uses it) instead of calling UnloadActions under it.
TEST_F(ServerProcess, StopPastItsTimeOutCutsAndLeavesThePluginLoaded)
{
	for (bool service : {false, true})
	{
		SCOPED_TRACE(service ? "service" : "console");
		const uint16_t port = FreeLoopbackPort();
		Start(service, Serving(port, TEST_PLUGIN, {"--tp_sleep_ms", "20000", "--fcgi_stop_timeout", "0.5"}));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
		if (service)
		{
			ASSERT_EQ(0u, notify.Receive(kWaitMs).find("READY=1"));
		}
		// A kept connection, idle after its answer: closed at once by the stop.
		using namespace fcgi_records;
		RawFcgiConnection idle(port);
		ASSERT_TRUE(idle.Send(BeginRequest(1, 1, 1) + Params(1, {{"QUERY_STRING", "a=first&c=tp"}}) + Params(1, {}) +
			Stdin(1, "")));
		ASSERT_TRUE(HasEndRequest(idle.ReadUntilEnd(1, kWaitMs), 1)) << server.Output();
		RawFcgiConnection peer(port);
		ASSERT_TRUE(peer.connected());
		ASSERT_TRUE(peer.Send(BeginRequest(1) + Params(1, {{"QUERY_STRING", "a=tp_sleep"}}) + Params(1, {}) +
			Stdin(1, "")));
		ASSERT_TRUE(server.WaitForOutput("sleep begins", kWaitMs)) << server.Output();

		server.Signal(SIGTERM);
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		const std::string out = server.Output();
		const size_t start = out.find(": Stopping: 1 request running, 2 connections open\n");
		const size_t cut = out.find(": WARNING: Stop time-out of 0.5 s passed: cut 1 request still running\n");
		const size_t kept =
			out.find(": WARNING: Plug-ins not unloaded (no UnloadActions called): 1 action still runs\n");
		ASSERT_NE(std::string::npos, start) << out;
		ASSERT_NE(std::string::npos, cut) << out;
		ASSERT_NE(std::string::npos, kept) << out;
		EXPECT_LT(start, cut);
		EXPECT_LT(cut, kept);
		EXPECT_EQ(std::string::npos, out.find("UnloadActions\n")) << out;
		if (service)
		{
			EXPECT_EQ(0u, notify.Receive(1000).find("STOPPING=1"));
		}
	}
}

// A stop that waits for a long action: a second Ctrl-C ends the process at
// once, with 130 and without the plug-ins' unloading. The action and the stop
// time-out both outlast the wait for the exit, so only the second Ctrl-C can
// end it in time.
TEST_F(ServerProcess, SecondInterruptEndsAtOnce)
{
	const uint16_t port = FreeLoopbackPort();
	Start(false, Serving(port, TEST_PLUGIN, {"--tp_sleep_ms", "600000", "--fcgi_stop_timeout", "600"}));
	ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
	NginxOptions nginxOptions;
	nginxOptions.backendPort = port;
	NginxInstance nginx(nginxOptions);
	ASSERT_TRUE(nginx.ok()) << nginx.error();
	std::unique_ptr<ChildProcess> curl = Curl(nginx.url() + "/?a=tp_sleep", 0);
	ASSERT_TRUE(server.WaitForOutput("sleep begins", kWaitMs)) << server.Output();

	server.Signal(SIGINT);
	ChildExit exit;
	EXPECT_FALSE(server.WaitForExit(1500, &exit)) << "the first Ctrl-C waits for the action";
	server.Signal(SIGINT);
	ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
	EXPECT_TRUE(exit.exited);
	EXPECT_EQ(130, exit.code);
	EXPECT_EQ(std::string::npos, server.Output().find("UnloadActions"));
}

// A FastCGI request whose multipart body is still arriving, larger than the
// spill size, so its body is in a temporary file.
void StartSlowUpload(int socket)
{
	const std::string boundary = "b0undary";
	const std::string head = "--" + boundary +
		"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
		"Content-Type: application/octet-stream\r\n\r\n";
	ASSERT_TRUE(nettest::SendAll(socket, fcgi_records::BeginRequest(1) +
		fcgi_records::Params(1, {{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "a=hello"},
			{"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary}, {"CONTENT_LENGTH", "52428800"}}) +
		fcgi_records::Params(1, {})));
	const std::string chunk = fcgi_records::Record(fcgi_records::kStdin, 1, head + std::string(60000, 'x'));
	for (int i = 0; i < 8; ++i)
		ASSERT_TRUE(nettest::SendAll(socket, chunk));
}

// The temporary files of uploads in tmp whose names are not in known.
std::vector<std::string> UploadFiles(const std::string& tmp, const std::vector<std::string>& known)
{
	std::vector<std::string> found;
	for (const std::string& name : ServerTempFiles(tmp))
		if (std::find(known.begin(), known.end(), name) == known.end() && name.size() > 4 &&
			name.compare(name.size() - 4, 4, ".tmp") == 0 && std::filesystem::file_size(tmp + "/" + name) > 0)
			found.push_back(name);
	return found;
}

// kill -9 in the middle of an upload leaves its file; the next start removes
// it and its lock file and nothing else: not a file of another program, not
// one of another shape, not one whose owner still holds its lock.
TEST_F(ServerProcess, NextStartRemovesTheFilesOfAKilledProcess)
{
	const std::string liveTag = "0123456789abcdef";
	const int liveLock = platform::HoldLockFile(tmp + "/zqm" + liveTag + ".lock");
	ASSERT_GE(liveLock, 0);
	const std::vector<std::string> others = {"zqm" + liveTag + "-1.tmp", "zqm" + liveTag + ".lock", "other.tmp",
		"zqm-notes.txt", "zqm0123456789abcdef.tmp", "zqm0123456789ABCDEF-1.tmp", "zqm0123456789abcdef-1.tmp.part",
		"xzqm0123456789abcdef-1.tmp", "zqmfedcba9876543210-1.tmp"};
	for (const std::string& name : others)
		if (name != "zqm" + liveTag + ".lock")
			WriteFileText(tmp + "/" + name, "keep me");

	const uint16_t port = FreeLoopbackPort();
	Start(false, Serving(port, HELLO_PLUGIN, {"--fcgi_body_spill_size", "4096"}));
	ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
	const int socket = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_GE(socket, 0);
	StartSlowUpload(socket);
	std::vector<std::string> leftovers;
	ASSERT_TRUE(nettest::WaitUntil([&] {
		leftovers = UploadFiles(tmp, others);
		return !leftovers.empty();
	}, kWaitMs)) << server.Output();
	server.Kill();
	platform::CloseSocket(socket);
	for (const std::string& name : leftovers)
		EXPECT_TRUE(std::filesystem::exists(tmp + "/" + name)) << name;

	Start(false, {"--no-server", "--workingdir", folder.path(), "--plugin", HELLO_PLUGIN});
	ASSERT_TRUE(server.WaitForOutput("hello plug-in loaded", kWaitMs)) << server.Output();
	std::vector<std::string> expected = others;
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(expected, FileNames(tmp));
	EXPECT_NE(std::string::npos, server.Output().find("Removed " + std::to_string(leftovers.size()) +
		" temporary files of processes that no longer run"))
		<< server.Output();
	server.Kill();
	platform::CloseFile(liveLock);
}

// A process id says nothing across pid namespaces: a Server in its own pid
// namespace (a container sharing the folder) keeps its upload while another
// Server starts beside it, and loses it only once it is killed.
TEST_F(ServerProcess, TheSweepKeepsTheFilesOfALiveServerInAnotherPidNamespace)
{
	{
		ChildProcess probe;
		ChildOptions options;
		options.program = "/usr/bin/unshare";
		options.argv = {"unshare", "-p", "-f", "--mount-proc", "true"};
		options.outputFile = folder.File("unshare.out");
		ChildExit exit;
		if (!probe.Start(options) || !probe.WaitForExit(kWaitMs, &exit) || !exit.exited || exit.code != 0)
			GTEST_SKIP() << "no new pid namespace here (unshare -p -f --mount-proc): " << probe.Output();
	}
	const uint16_t port = FreeLoopbackPort();
	ChildProcess contained;
	ChildOptions options;
	options.program = "/usr/bin/unshare";
	options.argv = {"unshare", "-p", "-f", "--mount-proc", "--kill-child", SERVER_EXE, "--cmdline"};
	const std::vector<std::string> serving = Serving(port, HELLO_PLUGIN, {"--fcgi_body_spill_size", "4096"});
	options.argv.insert(options.argv.end(), serving.begin(), serving.end());
	options.outputFile = folder.File("contained.out");
	options.setEnv = {{"TMPDIR", tmp}};
	options.unsetEnv = {"NOTIFY_SOCKET"};
	ASSERT_TRUE(contained.Start(options));
	ASSERT_TRUE(contained.WaitForOutput("Server started up sucessfully!", kWaitMs)) << contained.Output();
	const int socket = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_GE(socket, 0);
	StartSlowUpload(socket);
	std::vector<std::string> uploads;
	ASSERT_TRUE(nettest::WaitUntil([&] {
		uploads = UploadFiles(tmp, {});
		return !uploads.empty();
	}, kWaitMs)) << contained.Output();

	Start(false, {"--no-server", "--workingdir", folder.path(), "--plugin", HELLO_PLUGIN});
	ASSERT_TRUE(server.WaitForOutput("hello plug-in loaded", kWaitMs)) << server.Output();
	for (const std::string& name : uploads)
		EXPECT_TRUE(std::filesystem::exists(tmp + "/" + name)) << name;
	EXPECT_EQ(std::string::npos, server.Output().find("Removed ")) << server.Output();
	server.Kill();

	// The server in the namespace ends a moment after unshare itself.
	contained.Kill();
	platform::CloseSocket(socket);
	ASSERT_TRUE(nettest::WaitUntil([&] {
		for (const std::string& name : ServerTempFiles(tmp))
		{
			if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0)
				continue;
			const int lock = platform::TakeFreeLockFile(tmp + "/" + name);
			if (lock < 0)
				return false;
			platform::CloseFile(lock);
		}
		return true;
	}, kWaitMs));
	Start(false, {"--no-server", "--workingdir", folder.path(), "--plugin", HELLO_PLUGIN});
	ASSERT_TRUE(server.WaitForOutput("hello plug-in loaded", kWaitMs)) << server.Output();
	for (const std::string& name : uploads)
		EXPECT_FALSE(std::filesystem::exists(tmp + "/" + name)) << name;
	EXPECT_TRUE(ServerTempFiles(tmp).empty()) << server.Output();
	server.Kill();
}

// The lone --help, -h and --version (also after --cmdline) print their text
// and end with 0 before anything starts: no port is opened, "args.txt" is not
// read. Other argument lists keep their meaning (see startup_options_test).
TEST_F(ServerProcess, HelpAndVersionPrintTheirTextAndEnd)
{
	const std::string help =
		"Quenlix - service host: loads plug-in libraries and serves their actions over FastCGI\n"
		"Quenlix [--port 34255] [--workers 3] [--plugin x] [--loadbalancer 192.168.0.1] [--lb-weight 1] [--lb-port 2304]\n";
	const std::string version = "Quenlix version 0.1.0.0\n";
	const struct
	{
		std::vector<std::string> args;
		std::string text;
	} cases[] = {
		{{"--help"}, help},
		{{"-h"}, help},
		{{"--version"}, version},
		{{"--cmdline", "--help"}, help},
		{{"--cmdline", "--version"}, version},
	};
	WriteFileText(folder.File("args.txt"), "--port\n34255\n");
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.args.back() + (c.args.size() > 1 ? " after --cmdline" : ""));
		ChildOptions options;
		options.program = SERVER_EXE;
		options.argv = {folder.File("Server")};
		options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
		options.outputFile = folder.File("server.out");
		options.setEnv = {{"NOTIFY_SOCKET", folder.File("notify.sock")}, {"TMPDIR", tmp}};
		ASSERT_TRUE(server.Start(options));
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		EXPECT_EQ(c.text, server.Output());
		EXPECT_EQ("", notify.Receive(0)) << "service mode ran";
		const int probe = nettest::ConnectTo(nettest::Loopback(), 34255);
		EXPECT_LT(probe, 0) << "something listens on the default port";
		if (probe >= 0)
			platform::CloseSocket(probe);
	}
}
}  // namespace
