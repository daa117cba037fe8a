// Socket pipes and outgoing connections over real loopback sockets; the
// pipes' time-outs and the throttlers' sleeps on a clock whose waits take no
// real time.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPipe.h"
#include "server/interface/IPipeThrottler.h"
#include "server/pipes/pipe_throttler.h"
#include "tests/server/web/web_test_server.h"
#include "tests/support/descriptor_fillers.h"
#include "tests/support/loopback.h"
#include "tests/support/test_clock.h"
#include "tests/support/waitless_clock.h"
#include "server/web/streams/stream_pipe.h"

using nettest::Server;
using Clock = std::chrono::steady_clock;

namespace
{
// Long enough that only a hang reaches it.
const int kHangMs = 30000;

struct PipeReleaser
{
	void operator()(IPipe* pipe) const { pipe->Release(); }
};
using PipePtr = std::unique_ptr<IPipe, PipeReleaser>;

// A pipe made by ConnectTcp and a pipe wrapped around the accepted end.
struct ConnectedPipes
{
	PipePtr outgoing;
	PipePtr accepted;
};

ConnectedPipes Connect()
{
	nettest::LoopbackListener listener;
	EXPECT_TRUE(listener.ok());
	ConnectedPipes pipes;
	pipes.outgoing.reset(Server().ConnectTcp("127.0.0.1", listener.port(), 2000));
	const int socket = listener.Accept();
	EXPECT_NE(socket, platform::kInvalidSocket);
	pipes.accepted.reset(Server().WrapSocket(socket));
	EXPECT_TRUE(pipes.outgoing && pipes.accepted);
	return pipes;
}

// Both ends of a loopback connection as pipes on the clock.
ConnectedPipes ConnectOn(platform::Clock& clock)
{
	nettest::LoopbackListener listener;
	EXPECT_TRUE(listener.ok());
	ConnectedPipes pipes;
	const int outgoing = nettest::ConnectTo(nettest::Loopback(), listener.port());
	EXPECT_NE(outgoing, platform::kInvalidSocket);
	platform::SetNonBlocking(outgoing);
	pipes.outgoing.reset(new CStreamPipe(outgoing, clock));
	const int accepted = listener.Accept(kHangMs);
	EXPECT_NE(accepted, platform::kInvalidSocket);
	pipes.accepted.reset(new CStreamPipe(accepted, clock));
	return pipes;
}

bool ReadableSoon(IPipe* pipe)
{
	return platform::WaitReadable(static_cast<CStreamPipe*>(pipe)->GetSocket(), kHangMs) == platform::WaitResult::Ready;
}

std::string Pattern(size_t n)
{
	std::string data(n, '\0');
	for (size_t i = 0; i < n; ++i)
		data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
	return data;
}

// Reads until n bytes arrived or a read gives 0.
std::string ReadAll(IPipe* pipe, size_t n, int timeout_ms = 5000)
{
	std::string all;
	std::string chunk;
	while (all.size() < n && pipe->Read(&chunk, timeout_ms) > 0)
		all += chunk;
	return all;
}
}  // namespace

TEST(StreamPipe, CarriesBytesBothWaysAndCountsThem)
{
	ConnectedPipes pipes = Connect();
	ASSERT_TRUE(pipes.outgoing->Write(std::string("hello"), 1000));
	std::string got = "untouched";
	EXPECT_EQ(pipes.accepted->Read(&got, 1000), 5u);
	EXPECT_EQ(got, "hello");
	ASSERT_TRUE(pipes.accepted->Write("reply!", 6, 1000));
	char buffer[4];
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 1000), 4u);  // at most n per read
	EXPECT_EQ(std::string(buffer, 4), "repl");
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 1000), 2u);
	EXPECT_EQ(pipes.outgoing->TransferredBytes(), 5u + 6u);
	EXPECT_EQ(pipes.accepted->TransferredBytes(), 5u + 6u);
	EXPECT_EQ(pipes.outgoing->QueuedMessages(), 0u);
	EXPECT_FALSE(pipes.outgoing->HasError());
}

TEST(StreamPipe, ReadOfClosedPeerGivesZeroAndSetsError)
{
	ConnectedPipes pipes = Connect();
	pipes.accepted.reset();
	std::string got = "untouched";
	EXPECT_EQ(pipes.outgoing->Read(&got, 2000), 0u);
	EXPECT_EQ(got, "untouched");
	EXPECT_TRUE(pipes.outgoing->HasError());
}

TEST(StreamPipe, ReadThatOnlyTimesOutLeavesErrorClear)
{
	test_support::WaitlessClock clock;
	ConnectedPipes pipes = ConnectOn(clock);
	char buffer[16];
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 150), 0u);
	EXPECT_EQ(clock.Waited(), 150);
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 0), 0u);  // 0 only polls
	EXPECT_EQ(clock.Waited(), 150);
	EXPECT_FALSE(pipes.outgoing->HasError());
	EXPECT_FALSE(pipes.outgoing->IsReadable(0));
	EXPECT_TRUE(pipes.outgoing->IsWritable(0));
}

TEST(StreamPipe, LargeWriteGoesOutWholeInSeveralSendsWithinItsTimeout)
{
	// More than the buffers hold: the first send fills them and the rest
	// waits, in pieces, under the same time-out (ample here, or none).
	for (int timeout_ms : {30000, -1})
	{
		SCOPED_TRACE("time-out " + std::to_string(timeout_ms));
		// A clock that does not move: however slow the machine, the time-out
		// is not what ends the write.
		test_support::TestClock clock;
		ConnectedPipes pipes = ConnectOn(clock);
		const std::string data = Pattern(16 * 1024 * 1024);
		std::string received;
		std::thread reader([&] { received = ReadAll(pipes.accepted.get(), data.size()); });
		const bool written = pipes.outgoing->Write(data, timeout_ms);
		reader.join();
		EXPECT_TRUE(written);
		EXPECT_FALSE(pipes.outgoing->HasError());
		EXPECT_EQ(pipes.outgoing->TransferredBytes(), data.size());
		EXPECT_EQ(received.size(), data.size());
		EXPECT_TRUE(received == data);
	}
}

TEST(StreamPipe, WriteToAPeerThatStopsReadingEndsWithItsTimeout)
{
	// Both kinds of socket: a non-blocking one, as ConnectTcp makes, and an
	// accepted, blocking one wrapped as it is.
	for (bool fromAccepted : {false, true})
	{
		SCOPED_TRACE(fromAccepted ? "accepted socket" : "outgoing socket");
		test_support::WaitlessClock clock;
		ConnectedPipes pipes = ConnectOn(clock);
		IPipe* writer = fromAccepted ? pipes.accepted.get() : pipes.outgoing.get();
		IPipe* silent = fromAccepted ? pipes.outgoing.get() : pipes.accepted.get();
		const std::string data = Pattern(8 * 1024 * 1024);
		std::future<bool> written = std::async(std::launch::async, [&] { return writer->Write(data, 500); });
		// A write that waits for the peer never ends.
		const bool ended = written.wait_for(std::chrono::milliseconds(kHangMs)) == std::future_status::ready;
		if (!ended)
			silent->Shutdown();  // lets the stuck write return, so the test can end
		ASSERT_TRUE(ended) << "the write outlived its time-out";
		EXPECT_FALSE(written.get());
		EXPECT_EQ(clock.Waited(), 500);
		// Part of the message went out: the stream is cut, and says so.
		EXPECT_TRUE(writer->HasError());
		EXPECT_GT(writer->TransferredBytes(), 0u);
		EXPECT_LT(writer->TransferredBytes(), data.size());
	}
}

TEST(StreamPipe, ResetTransferredBytesKeepsErrorFlag)
{
	ConnectedPipes pipes = Connect();
	ASSERT_TRUE(pipes.outgoing->Write(std::string("abc"), 1000));
	pipes.accepted.reset();
	char buffer[8];
	pipes.outgoing->Read(buffer, sizeof(buffer), 2000);
	ASSERT_TRUE(pipes.outgoing->HasError());
	pipes.outgoing->ResetTransferredBytes();
	EXPECT_EQ(pipes.outgoing->TransferredBytes(), 0u);
	EXPECT_TRUE(pipes.outgoing->HasError());
}

TEST(StreamPipe, ShutdownEndsThePeersStream)
{
	ConnectedPipes pipes = Connect();
	pipes.outgoing->Shutdown();
	char buffer[8];
	EXPECT_EQ(pipes.accepted->Read(buffer, sizeof(buffer), 2000), 0u);
	EXPECT_TRUE(pipes.accepted->HasError());
}

TEST(StreamPipe, ThrottlerOverItsLimitMakesReadableAndWritableFalseWithoutWaiting)
{
	test_support::WaitlessClock clock;
	ConnectedPipes pipes = ConnectOn(clock);
	ASSERT_TRUE(pipes.accepted->Write(std::string("waiting"), 1000));
	ASSERT_TRUE(ReadableSoon(pipes.outgoing.get()));
	ASSERT_TRUE(pipes.outgoing->IsReadable(0));
	IPipeThrottler* throttler = new PipeThrottler(1000, clock);
	pipes.outgoing->AddThrottler(throttler);
	throttler->CountBytes(100000, false);  // far over the limit in this window
	const int64_t waitedBefore = clock.Waited();
	EXPECT_FALSE(pipes.outgoing->IsReadable(2000));
	EXPECT_FALSE(pipes.outgoing->IsWritable(2000));
	EXPECT_EQ(clock.Waited(), waitedBefore);  // neither waited
	EXPECT_FALSE(pipes.outgoing->HasError());
	pipes.outgoing.reset();
	throttler->Release();
}

TEST(StreamPipe, SendAndReceiveThrottlersAreSeparate)
{
	ConnectedPipes pipes = Connect();
	IPipeThrottler* throttler = Server().NewPipeThrottler(1000);
	pipes.outgoing->AddSendThrottler(throttler);
	throttler->CountBytes(100000, false);
	EXPECT_FALSE(pipes.outgoing->IsWritable(0));
	EXPECT_FALSE(pipes.outgoing->IsReadable(0));  // nothing sent to it yet: plain time-out
	ASSERT_TRUE(pipes.accepted->Write(std::string("x"), 1000));
	EXPECT_TRUE(pipes.outgoing->IsReadable(1000));  // the receive direction is not throttled
	pipes.outgoing.reset();
	throttler->Release();
}

// A 1 MiB transfer at 256 KiB/s through a pipe throttled with AddThrottler,
// once sending and once receiving. The throttler sleeps on a clock whose
// waits take no real time: its sleeps add up to the transfer's time at the
// rate, while the bytes go as fast as they can.
TEST(StreamPipe, AddThrottlerLimitsBothDirections)
{
	const size_t total = 1024 * 1024;
	const size_t rate = 256 * 1024;
	const std::string data = Pattern(total);
	for (bool throttledSends : {true, false})
	{
		SCOPED_TRACE(throttledSends ? "sending" : "receiving");
		ConnectedPipes pipes = Connect();
		test_support::WaitlessClock clock;
		IPipeThrottler* throttler = new PipeThrottler(rate, clock);
		IPipe* throttled = throttledSends ? pipes.outgoing.get() : pipes.accepted.get();
		throttled->AddThrottler(throttler);
		std::string received;
		std::thread reader([&] { received = ReadAll(pipes.accepted.get(), total); });
		for (size_t done = 0; done < total; done += 32 * 1024)
			ASSERT_TRUE(pipes.outgoing->Write(data.data() + done, 32 * 1024, 5000));
		reader.join();
		const double seconds = clock.Waited() / 1000.0;
		EXPECT_TRUE(received == data);
		EXPECT_GT(seconds, 2.5);  // about 4 s; the first window lets one second's worth pass at once
		EXPECT_LT(seconds, 7.0);
		pipes.outgoing.reset();
		pipes.accepted.reset();
		throttler->Release();
	}
}

TEST(StreamPipe, WorksOnDescriptorAboveSelectLimit)
{
	nettest::HighDescriptors high(1100);
	ASSERT_TRUE(high.ok()) << "cannot raise the descriptor limit";
	ConnectedPipes pipes = Connect();
	ASSERT_GE(static_cast<CStreamPipe*>(pipes.outgoing.get())->GetSocket(), 1100);
	ASSERT_GE(static_cast<CStreamPipe*>(pipes.accepted.get())->GetSocket(), 1100);
	char buffer[16];
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 50), 0u);
	EXPECT_FALSE(pipes.outgoing->HasError());
	ASSERT_TRUE(pipes.accepted->Write(std::string("high"), 1000));
	EXPECT_TRUE(pipes.outgoing->IsReadable(1000));
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 1000), 4u);
	pipes.accepted.reset();
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), 1000), 0u);
	EXPECT_TRUE(pipes.outgoing->HasError());
}

TEST(StreamPipe, CloseStreamSocketLeavesAReusedDescriptorAlone)
{
	ConnectedPipes pipes = Connect();
	const int closedNumber = static_cast<CStreamPipe*>(pipes.outgoing.get())->GetSocket();
	Server().CloseStreamSocket(pipes.outgoing.get());
	char buffer[8];
	EXPECT_EQ(pipes.outgoing->Read(buffer, sizeof(buffer), -1), 0u);  // fails at once, never blocks
	EXPECT_TRUE(pipes.outgoing->HasError());
	EXPECT_FALSE(pipes.outgoing->Write(std::string("x"), -1));

	// The freed number goes to the next socket; releasing the pipe must not close it.
	nettest::LoopbackListener reused;
	ASSERT_TRUE(reused.ok());
	pipes.outgoing.reset();
	const int client = nettest::ConnectTo(nettest::Loopback(), reused.port());
	EXPECT_NE(client, platform::kInvalidSocket) << "descriptor " << closedNumber << " was closed twice";
	platform::CloseSocket(client);
}

TEST(StreamPipe, CloseStreamSocketIgnoresMemoryPipes)
{
	IPipe* memory = Server().NewMemoryPipe();
	ASSERT_NE(memory, nullptr);
	Server().CloseStreamSocket(memory);
	ASSERT_TRUE(memory->Write(std::string("still here")));
	std::string got;
	EXPECT_EQ(memory->Read(&got, 0), 10u);
	memory->Release();
}

TEST(ConnectTcp, ClosedPortGivesNullWithinTheTimeout)
{
	// A refusal ends the connect at once: long before a time-out that only a
	// hang would reach.
	const uint16_t port = nettest::ClosedPort();
	std::future<IPipe*> pipe =
		std::async(std::launch::async, [port] { return Server().ConnectTcp("127.0.0.1", port, 10 * kHangMs); });
	ASSERT_EQ(pipe.wait_for(std::chrono::milliseconds(kHangMs)), std::future_status::ready);
	EXPECT_EQ(pipe.get(), nullptr);
	EXPECT_GE(nettest::CountLog("Socket has error: 111", LL_INFO), 1);  // ECONNREFUSED
}

TEST(ConnectTcp, ConnectionNotMadeInTimeGivesNullWithoutMessage)
{
	// A listener whose accept queue is full drops further connection requests.
	const int listening = platform::CreateTcpSocket();
	ASSERT_TRUE(platform::BindLoopback(listening, 0));
	ASSERT_TRUE(platform::ListenOn(listening, 0));
	const uint16_t port = platform::LocalPort(listening);
	std::vector<int> queued;
	for (int i = 0; i < 4; ++i)
	{
		const int socket = platform::CreateTcpSocket();
		platform::SetNonBlocking(socket);
		int error = 0;
		platform::StartConnect(socket, nettest::Loopback(), port, &error);
		queued.push_back(socket);
	}
	// The first request fills the queue.
	ASSERT_EQ(platform::WaitWritable(queued[0], kHangMs), platform::WaitResult::Ready);
	const int errorsBefore = nettest::CountLog("Socket has error: 111", LL_INFO);
	const Clock::time_point start = Clock::now();
	std::future<IPipe*> pipe = std::async(std::launch::async, [port] { return Server().ConnectTcp("127.0.0.1", port, 300); });
	ASSERT_EQ(pipe.wait_for(std::chrono::milliseconds(kHangMs)), std::future_status::ready);
	EXPECT_EQ(pipe.get(), nullptr);
	EXPECT_GE(nettest::SecondsSince(start), 0.25);  // a real wait is never shorter than its time
	EXPECT_EQ(nettest::CountLog("Socket has error: 111", LL_INFO), errorsBefore);
	for (int socket : queued)
		platform::CloseSocket(socket);
	platform::CloseSocket(listening);
}

TEST(ConnectTcp, TimeoutZeroOnlyPolls)
{
	std::future<void> polled = std::async(std::launch::async, [] {
		EXPECT_EQ(Server().ConnectTcp("127.0.0.1", nettest::ClosedPort(), 0), nullptr);
		nettest::LoopbackListener listener;
		IPipe* pipe = Server().ConnectTcp("127.0.0.1", listener.port(), 0);  // may or may not be done at once
		if (pipe != nullptr)
			pipe->Release();
	});
	EXPECT_EQ(polled.wait_for(std::chrono::milliseconds(kHangMs)), std::future_status::ready);
}

TEST(ConnectTcp, ResolvesHostNames)
{
	nettest::LoopbackListener listener;
	PipePtr pipe(Server().ConnectTcp("localhost", listener.port(), 2000));
	ASSERT_NE(pipe, nullptr);
	const int accepted = listener.Accept();
	ASSERT_NE(accepted, platform::kInvalidSocket);
	EXPECT_EQ(platform::PeerAddress(accepted), "127.0.0.1");
	ASSERT_TRUE(pipe->Write(std::string("named"), 1000));
	EXPECT_EQ(nettest::ReceiveFor(accepted, 5, 1000), "named");
	platform::CloseSocket(accepted);
}

TEST(ConnectTcp, AnyAddressIsNoDestination)
{
	// What an unresolvable name connects to; it must fail even with a local listener.
	nettest::LoopbackListener listener;
	EXPECT_EQ(Server().ConnectTcp("0.0.0.0", listener.port(), 500), nullptr);
}

TEST(ResolveIPv4, DottedAddressesAndNames)
{
	EXPECT_EQ(platform::FormatIPv4(platform::ResolveIPv4("127.0.0.1")), "127.0.0.1");
	EXPECT_EQ(platform::FormatIPv4(platform::ResolveIPv4("10.1.2.3")), "10.1.2.3");
	EXPECT_EQ(platform::FormatIPv4(platform::ResolveIPv4("localhost")), "127.0.0.1");
	EXPECT_EQ(platform::ResolveIPv4("0.0.0.0"), 0u);
}
