// What the network code reports when no socket can be made (every descriptor
// number taken). Kept out of the sanitizer passes: their runtime needs free
// descriptors for its own checks.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "server/interface/IStreamService.h"
#include "tests/server/web/web_test_server.h"
#include "tests/support/descriptor_fillers.h"
#include "tests/support/loopback.h"
#include "server/web/fastcgi/fcgi_listener.h"
#include "server/web/loadbalancer/loadbalancer_client.h"
#include "tests/support/waitless_clock.h"
#include "tests/support/test_clock.h"

using nettest::Server;

namespace
{
// Never reached: the service's port cannot be opened.
class UnusedService : public IStreamService
{
public:
	WENDRO_IOBJECT_RELEASE
	IStreamServiceClient* NewClient() override { return nullptr; }
	void DeleteClient(IStreamServiceClient*) override {}
};

class NoDescriptorTest : public ::testing::Test
{
protected:
	NoDescriptorTest() { Server(); }  // made while descriptors are free
};
}  // namespace

TEST_F(NoDescriptorTest, ConnectTcpGivesNull)
{
	nettest::LoopbackListener listener;
	nettest::NoFreeDescriptors none;
	EXPECT_EQ(Server().ConnectTcp("127.0.0.1", listener.port(), 500), nullptr);
}

TEST_F(NoDescriptorTest, StreamServiceLogsAndAcceptsNothing)
{
	const uint16_t port = nettest::ClosedPort();
	{
		nettest::NoFreeDescriptors none;
		Server().StartStreamService(new UnusedService, "NoFdSvc", port, 0, 0);
	}
	EXPECT_EQ(nettest::CountLog("NoFdSvc: Creating SOCKET failed", LL_ERROR), 1);
	EXPECT_EQ(nettest::CountLog("NoFdSvc: Server started up sucessfully!", 0, true), 0);
	EXPECT_EQ(nettest::ConnectTo(nettest::Loopback(), port), platform::kInvalidSocket);
}

TEST_F(NoDescriptorTest, LoadbalancerClientEndsAtOnce)
{
	nettest::LoopbackListener balancer;
	CLoadbalancerClient client(Server(), "127.0.0.1", balancer.port(), 1, 34255, LoadbalancerPacing(), Server().clock());
	{
		nettest::NoFreeDescriptors none;
		std::future<void> done = std::async(std::launch::async, [&] { client.Run(); });
		EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
	}
	EXPECT_EQ(nettest::CountLog("Creating SOCKET failed (LB)", LL_ERROR), 1);
	EXPECT_EQ(balancer.Accept(100), platform::kInvalidSocket);
}

// A FastCGI port without workers accepts on the accepting thread; when no
// descriptor is left, each failed accept pauses 50 ms on the port's clock (a
// clock here on which that takes no real time), and one line says why.
TEST_F(NoDescriptorTest, FastCgiAcceptFailurePausesOnThePortsClock)
{
	static auto* clock = new test_support::WaitlessClock;  // outlives the port's deadline thread
	// Never deleted: its deadline thread runs on.
	CFCGIListener* port = new CFCGIListener(Server(), Server().actions(), Server().threads(), 0, 0, *clock);
	ASSERT_FALSE(port->failed);
	const int client = nettest::ConnectTo(nettest::Loopback(), port->Port());
	ASSERT_NE(client, platform::kInvalidSocket);
	const char* const failed = "Accepting client failed (error 24: ";
	const int failedBefore = test_support::CountLoggedContaining(Server(), failed, LL_ERROR);
	{
		nettest::NoFreeDescriptors none;
		// The connection waits in the backlog: the wait for it returns at once.
		port->AcceptClient(60000);
		port->AcceptClient(60000);
	}
	EXPECT_EQ(clock->Waits(), (std::vector<int64_t>{50, 50}));
	EXPECT_EQ(test_support::CountLoggedContaining(Server(), failed, LL_ERROR) - failedBefore, 1);
	EXPECT_EQ(port->ClientCount(), 0u);
	platform::CloseSocket(client);
}

// The reason is the system's, not a directory to make.
TEST_F(NoDescriptorTest, TemporaryFileFailureNamesTooManyOpenFiles)
{
	IFile* file = nullptr;
	{
		nettest::NoFreeDescriptors none;
		file = Server().OpenTempFile();
	}
	EXPECT_EQ(file, nullptr);
	auto count = [](const char* text, int level) { return test_support::CountLoggedContaining(Server(), text, level); };
	EXPECT_EQ(count("failed: Too many open files.", LL_WARNING), 1);
	EXPECT_EQ(count(".tmp\": Too many open files", LL_ERROR), 1);
	EXPECT_EQ(count("Creating directory", test_support::kAnyLevel), 0);
}

// The FastCGI port with its descriptor table full: the failed accept names
// its error once, and once a descriptor is free again the waiting peer is
// accepted and the log says accepting works again.
TEST_F(NoDescriptorTest, FastCgiAcceptFailureNamesTheErrorAndSaysWhenAcceptingWorksAgain)
{
	// Never deleted: the listener's threads use them until the process ends.
	static test_support::TestClock* clock = new test_support::TestClock;
	CFCGIListener* listener = new CFCGIListener(Server(), Server().actions(), Server().threads(), 1, 0, *clock);
	ASSERT_FALSE(listener->failed);
	const int peer = platform::CreateTcpSocket();
	ASSERT_NE(peer, platform::kInvalidSocket);
	const std::string failed = "Accepting client failed (error 24: Too many open files)";
	{
		nettest::NoFreeDescriptors none;
		// The kernel completes the connection; the accept finds no descriptor.
		ASSERT_TRUE(platform::Connect(peer, nettest::Loopback(), listener->Port()));
		EXPECT_TRUE(nettest::WaitUntil([&] { return nettest::CountLog(failed, LL_ERROR) == 1; }, 60000));
		EXPECT_EQ(listener->ClientCount(), 0u);
	}
	// Accepting resumes after its pause, on the listener's clock.
	clock->Advance(50);
	EXPECT_TRUE(nettest::WaitUntil([&] { return listener->ClientCount() == 1; }, 60000));
	EXPECT_EQ(test_support::CountLogged(Server(), LL_INFO, [](const std::string& line) {
		return line.rfind("Accepting clients again after ", 0) == 0 && line.find(" failed tries") != std::string::npos;
	}), 1);
	EXPECT_EQ(nettest::CountLog(failed, LL_ERROR), 1);
	platform::CloseSocket(peer);
}
