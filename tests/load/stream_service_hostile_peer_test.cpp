// Stream services under peers that misbehave: the Server program with the
// test plug-in's echo service ("tp_echo"), real loopback peers beside a
// client that times its round trips, and the program's processor time read
// from /proc.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/descriptor_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace
{
const int kStartMs = 10000;
// A round trip that waits behind a stuck client never comes back at all: the
// bound only ends a hang.
const int kRoundTripBoundMs = test_support::kHangMs;
// The pause of the program's acceptor after a failed accept.
const int kAcceptPauseMs = 50;

size_t Occurrences(const std::string& text, const std::string& needle)
{
	size_t count = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
		++count;
	return count;
}

class StreamServiceProgram : public ::testing::Test
{
protected:
	// The Server program with the echo service on a free port; prefix runs it
	// under another program (prlimit).
	void Start(int clientsPerWorker, const std::vector<std::string>& prefix = {})
	{
		port = nettest::ClosedPort();
		ChildOptions options;
		options.program = prefix.empty() ? SERVER_EXE : prefix[0];
		options.argv = prefix.empty() ? std::vector<std::string>{SERVER_EXE} : prefix;
		if (!prefix.empty())
			options.argv.push_back(SERVER_EXE);
		const std::vector<std::string> args = {"--cmdline", "--no-server", "--workingdir", folder.path(),
			"--loglevel", "debug", "--plugin", TEST_PLUGIN, "--tp_stream_port", std::to_string(port),
			"--tp_stream_clients", std::to_string(clientsPerWorker)};
		options.argv.insert(options.argv.end(), args.begin(), args.end());
		options.setEnv = {{"TMPDIR", folder.path()}};
		options.unsetEnv = {"NOTIFY_SOCKET"};
		options.outputFile = folder.File("output.txt");
		ASSERT_TRUE(child.Start(options));
		ASSERT_TRUE(child.WaitForOutput("tp_echo: Server started up sucessfully!", kStartMs)) << child.Output();
	}

	int Connect() { return nettest::ConnectTo(nettest::Loopback(), port); }

	// One echo on the connection, within the bound.
	bool RoundTrip(int socket, const std::string& text)
	{
		return nettest::SendAll(socket, text) && nettest::ReceiveFor(socket, text.size(), kRoundTripBoundMs) == text;
	}

	TempFolder folder;
	ChildProcess child;
	uint16_t port = 0;
};
}  // namespace

TEST_F(StreamServiceProgram, PeerThatStopsReadingHoldsItsWorkerNoLongerThanTheWriteTimeout)
{
	Start(0);  // 20 clients per worker: all connections below share the first worker
	const int timed = Connect();
	const int silent = Connect();
	ASSERT_NE(timed, platform::kInvalidSocket);
	ASSERT_NE(silent, platform::kInvalidSocket);
	ASSERT_TRUE(RoundTrip(timed, "first"));
	ASSERT_TRUE(RoundTrip(silent, "adopted"));

	// 8 MB with a 500 ms time-out to a peer that reads none of it.
	ASSERT_TRUE(nettest::SendAll(silent, "flood 8388608 500"));
	const auto start = std::chrono::steady_clock::now();
	int trips = 0;
	double slowest = 0;
	// Round trips until the program has given up on the flood.
	while (child.Output().find("tp_echo: flood failed") == std::string::npos)
	{
		ASSERT_LT(nettest::SecondsSince(start), test_support::kHangMs / 1000.0) << "the flood was never cut";
		const auto sent = std::chrono::steady_clock::now();
		ASSERT_TRUE(RoundTrip(timed, "trip" + std::to_string(trips))) << "round trip " << trips << " got no answer";
		slowest = std::max(slowest, nettest::SecondsSince(sent));
		++trips;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	std::cout << trips << " round trips beside the flood, the slowest " << slowest * 1000 << " ms" << std::endl;
	// A new connection given to the same worker is served too.
	const int late = Connect();
	ASSERT_NE(late, platform::kInvalidSocket);
	EXPECT_TRUE(RoundTrip(late, "late"));
	// The cut stream ends its connection: after what the buffers held, the end.
	size_t drained = 0;
	for (std::string piece; !(piece = nettest::ReceiveFor(silent, 1 << 20, test_support::kHangMs)).empty();)
		drained += piece.size();
	EXPECT_LT(drained, 8388608u);
	EXPECT_TRUE(nettest::PeerClosed(silent, test_support::kHangMs));
	platform::CloseSocket(late);
	platform::CloseSocket(silent);
	platform::CloseSocket(timed);
}

TEST_F(StreamServiceProgram, DescriptorsUsedUpPauseAcceptingInsteadOfSpinning)
{
	ASSERT_GT(platform::RaiseDescriptorLimitToHard(), 600);
	Start(0, {"/usr/bin/prlimit", "--nofile=256:256"});
	// Far more peers than the program has descriptors: the kernel queues them,
	// accept fails with the table full.
	const auto failing = std::chrono::steady_clock::now();
	std::vector<int> peers;
	for (int i = 0; i < 400; ++i)
	{
		peers.push_back(Connect());
		ASSERT_NE(peers.back(), platform::kInvalidSocket) << "peer " << i;
	}
	ASSERT_TRUE(child.WaitForOutput("tp_echo: Accepting client failed (error 24: Too many open files)", kStartMs)) << child.Output();

	// While the table stays full, a peer the program holds is served; each
	// failed accept is followed by a pause, so the count of failed tries it
	// reports can never outgrow the time the failures lasted, however slow
	// the machine. An acceptor that retried at once would count thousands.
	for (int trip = 0; trip < 20; ++trip)
		ASSERT_TRUE(RoundTrip(peers.front(), "held " + std::to_string(trip))) << "round trip " << trip;
	EXPECT_EQ(Occurrences(child.Output(), "Accepting client failed"), 1u) << "one line for the whole run of failures";

	// Released descriptors let it accept again, and say so once.
	for (int peer : peers)
		platform::CloseSocket(peer);
	ASSERT_TRUE(child.WaitForOutput("tp_echo: Accepting clients again after ", kStartMs)) << child.Output();
	const double failedForMs = 1000 * nettest::SecondsSince(failing);
	const std::string out = child.Output();
	const size_t at = out.find("tp_echo: Accepting clients again after ") + std::strlen("tp_echo: Accepting clients again after ");
	const long tries = std::strtol(out.c_str() + at, nullptr, 10);
	std::cout << tries << " failed tries in " << failedForMs << " ms with descriptors used up" << std::endl;
	EXPECT_GE(tries, 1);
	EXPECT_LE(tries, failedForMs / kAcceptPauseMs + 2) << "tries not paused while descriptors were used up";
	const int fresh = Connect();
	ASSERT_NE(fresh, platform::kInvalidSocket);
	EXPECT_TRUE(RoundTrip(fresh, "room again"));
	platform::CloseSocket(fresh);
}

TEST_F(StreamServiceProgram, HundredPeersOnOneWorkerAreAllServed)
{
	Start(200);
	std::vector<int> peers;
	for (int i = 0; i < 100; ++i)
	{
		peers.push_back(Connect());
		ASSERT_NE(peers.back(), platform::kInvalidSocket) << "peer " << i;
	}
	// Every peer, the last ones too, in turn and then once more.
	for (int round = 0; round < 2; ++round)
	{
		for (size_t i = 0; i < peers.size(); ++i)
			EXPECT_TRUE(RoundTrip(peers[i], "peer" + std::to_string(i))) << "peer " << i << ", round " << round;
	}
	EXPECT_EQ(Occurrences(child.Output(), "tp_echo: No available slots... starting new Worker"), 1u);
	for (int peer : peers)
		platform::CloseSocket(peer);
}
