// Stream services over real loopback sockets, served by a service written here.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPipe.h"
#include "server/interface/IStreamService.h"
#include "server/interface/IStreamServiceClient.h"
#include "tests/server/web/web_test_server.h"
#include "server/threads/thread_starter.h"
#include "server/web/streams/service_acceptor.h"
#include "tests/support/descriptor_fillers.h"
#include "tests/support/limited_thread_starter.h"
#include "tests/support/loopback.h"

using nettest::Server;

namespace
{
// An echo service that records every call the host makes, per connection.
// Echoes what it reads; a connection ends when the peer closes it or sends
// "bye". Objects are never freed: worker threads outlive the tests.
class RecordingService : public IStreamService
{
public:
	explicit RecordingService(bool closePipe) : closePipe_(closePipe) {}
	WENDRO_IOBJECT_RELEASE

	IStreamServiceClient* NewClient() override;
	void DeleteClient(IStreamServiceClient* client) override;

	void Record(int connection, const std::string& call)
	{
		std::lock_guard<std::mutex> guard(lock_);
		calls_[connection].push_back(call);
	}
	std::vector<std::string> Calls(int connection)
	{
		std::lock_guard<std::mutex> guard(lock_);
		return calls_[connection];
	}
	int Connections()
	{
		std::lock_guard<std::mutex> guard(lock_);
		return next_;
	}
	int Deleted() const { return deleted_; }
	// Pipes of finished clients that did not ask the host to close them.
	std::vector<IPipe*> KeptPipes()
	{
		std::lock_guard<std::mutex> guard(lock_);
		return kept_;
	}
	void Keep(IPipe* pipe)
	{
		std::lock_guard<std::mutex> guard(lock_);
		kept_.push_back(pipe);
	}
	bool closePipe() const { return closePipe_; }

private:
	const bool closePipe_;
	std::mutex lock_;
	std::map<int, std::vector<std::string>> calls_;  // guarded by lock_
	std::vector<IPipe*> kept_;                       // guarded by lock_
	int next_ = 0;                                   // guarded by lock_
	std::atomic<int> deleted_{0};

	friend class RecordingClient;
	int NextConnection()
	{
		std::lock_guard<std::mutex> guard(lock_);
		return next_++;
	}
};

class RecordingClient : public IStreamServiceClient
{
public:
	RecordingClient(RecordingService& service, int connection) : service_(service), connection_(connection) {}
	WENDRO_IOBJECT_RELEASE

	void Init(THREAD_ID tid, IPipe* pipe, const std::string& peer) override
	{
		pipe_ = pipe;
		service_.Record(connection_, "Init " + std::string(tid > 0 ? "tid" : "no-tid") + " " +
			(pipe != nullptr ? "pipe" : "no-pipe") + " " + peer);
	}
	bool Run() override
	{
		const bool goOn = !finished_ && !pipe_->HasError();
		service_.Record(connection_, goOn ? "Run true" : "Run false");
		return goOn;
	}
	void OnReadable() override
	{
		service_.Record(connection_, "OnReadable");
		std::string data;
		if (pipe_->Read(&data, 0) == 0)
			return;  // a closed peer sets the pipe's error; Run ends the connection
		if (data == "bye")
			finished_ = true;
		else
			pipe_->Write(data, 1000);
	}
	bool WantsRead() override
	{
		service_.Record(connection_, "WantsRead");
		return true;
	}
	bool ShouldClosePipe() override
	{
		service_.Record(connection_, "ShouldClosePipe");
		if (!service_.closePipe())
			service_.Keep(pipe_);
		return service_.closePipe();
	}
	int connection() const { return connection_; }

private:
	RecordingService& service_;
	const int connection_;
	IPipe* pipe_ = nullptr;
	bool finished_ = false;
};

IStreamServiceClient* RecordingService::NewClient()
{
	const int connection = NextConnection();
	Record(connection, "NewClient");
	return new RecordingClient(*this, connection);
}

void RecordingService::DeleteClient(IStreamServiceClient* client)
{
	RecordingClient* recording = static_cast<RecordingClient*>(client);
	Record(recording->connection(), "DeleteClient");
	delete recording;
	++deleted_;
}

// Starts a service on a free port and waits until it accepts.
uint16_t StartService(RecordingService* service, const std::string& name, int clientsPerWorker, int bindMode)
{
	const uint16_t port = nettest::ClosedPort();
	Server().StartStreamService(service, name, port, clientsPerWorker, bindMode);
	EXPECT_EQ(nettest::CountLog(name + ": Server started up sucessfully!", LL_INFO), 1);
	return port;
}

// Sends the text and waits for it to come back.
bool Echoes(int socket, const std::string& text)
{
	return nettest::SendAll(socket, text) && nettest::ReceiveFor(socket, text.size(), 3000) == text;
}

const uint32_t kOtherLocalAddress = platform::ResolveIPv4("127.0.0.2");
}  // namespace

TEST(StreamService, CallsTheClientInTheDocumentedOrder)
{
	RecordingService* service = new RecordingService(true);
	const uint16_t port = StartService(service, "OrderSvc", 0, 0);
	const int socket = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_NE(socket, platform::kInvalidSocket);
	ASSERT_TRUE(Echoes(socket, "ping"));
	ASSERT_TRUE(nettest::SendAll(socket, "bye"));
	ASSERT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 1; }));
	EXPECT_TRUE(nettest::PeerClosed(socket, 2000));  // ShouldClosePipe true: the host closed it
	platform::CloseSocket(socket);

	const std::vector<std::string> calls = service->Calls(0);
	ASSERT_GE(calls.size(), 7u);
	EXPECT_EQ(calls[0], "NewClient");
	EXPECT_EQ(calls[1], "Init tid pipe 127.0.0.1");
	EXPECT_EQ(calls[calls.size() - 3], "Run false");
	EXPECT_EQ(calls[calls.size() - 2], "ShouldClosePipe");
	EXPECT_EQ(calls[calls.size() - 1], "DeleteClient");
	// In between: passes of Run (true), then WantsRead, then OnReadable when readable.
	int readable = 0;
	for (size_t i = 2; i + 3 < calls.size(); ++i)
	{
		if (calls[i] == "WantsRead")
		{
			EXPECT_EQ(calls[i - 1], "Run true") << "call " << i;
		}
		else if (calls[i] == "OnReadable")
		{
			EXPECT_EQ(calls[i - 1], "WantsRead") << "call " << i;
			++readable;
		}
		else
		{
			EXPECT_EQ(calls[i], "Run true") << "call " << i;
		}
	}
	EXPECT_GE(readable, 2);  // "ping" and "bye"
	// Nothing after DeleteClient, also once the worker has gone on to serve
	// the next connection.
	const int next = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_NE(next, platform::kInvalidSocket);
	EXPECT_TRUE(Echoes(next, "next"));
	platform::CloseSocket(next);
	EXPECT_EQ(service->Calls(0).size(), calls.size());
	EXPECT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 2; }));
}

TEST(StreamService, ClientThatKeepsThePipeKeepsTheSocketOpen)
{
	RecordingService* service = new RecordingService(false);
	const uint16_t port = StartService(service, "KeepSvc", 0, 0);
	const int socket = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_NE(socket, platform::kInvalidSocket);
	ASSERT_TRUE(nettest::SendAll(socket, "bye"));
	ASSERT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 1; }));
	EXPECT_FALSE(nettest::PeerClosed(socket, 300));
	ASSERT_EQ(service->KeptPipes().size(), 1u);
	// Still usable by the plug-in after DeleteClient; releasing it closes the socket.
	IPipe* kept = service->KeptPipes()[0];
	EXPECT_TRUE(kept->Write(std::string("late"), 1000));
	EXPECT_EQ(nettest::ReceiveFor(socket, 4, 2000), "late");
	kept->Release();
	EXPECT_TRUE(nettest::PeerClosed(socket, 2000));
	platform::CloseSocket(socket);
}

TEST(StreamService, BindModeZeroListensOnLoopbackAddressOnly)
{
	RecordingService* service = new RecordingService(true);
	const uint16_t port = StartService(service, "LoopOnlySvc", 0, 0);
	const int other = nettest::ConnectTo(kOtherLocalAddress, port);
	EXPECT_EQ(other, platform::kInvalidSocket);
	platform::CloseSocket(other);
	const int socket = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_NE(socket, platform::kInvalidSocket);
	EXPECT_TRUE(Echoes(socket, "loop"));
	platform::CloseSocket(socket);
}

TEST(StreamService, OtherBindModesListenOnEveryAddress)
{
	for (int bindMode : {1, 2})
	{
		RecordingService* service = new RecordingService(true);
		const uint16_t port = StartService(service, "AnySvc" + std::to_string(bindMode), 0, bindMode);
		const int socket = nettest::ConnectTo(kOtherLocalAddress, port);
		ASSERT_NE(socket, platform::kInvalidSocket) << "bind mode " << bindMode;
		EXPECT_TRUE(Echoes(socket, "any"));
		platform::CloseSocket(socket);
	}
}

static size_t OpenDescriptors()
{
	size_t count = 0;
	for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
		++count;
	return count;
}

TEST(StreamService, PortInUseIsLoggedAndAcceptsNothing)
{
	nettest::LoopbackListener taken;
	RecordingService* service = new RecordingService(true);
	Server().StartStreamService(service, "BusySvc", taken.port(), 0, 0);
	EXPECT_EQ(nettest::CountLog("BusySvc: Failed binding SOCKET to Port " + std::to_string(taken.port()), LL_ERROR), 1);
	EXPECT_EQ(nettest::CountLog("BusySvc: Server started up sucessfully!", 0, true), 0);
	// A failed service keeps no socket, however often a plug-in tries again
	// (judged with room for sockets that earlier tests' workers still close).
	const size_t descriptors = OpenDescriptors();
	for (int i = 0; i < 20; ++i)
		Server().StartStreamService(service, "BusyAgainSvc", taken.port(), 0, 0);
	EXPECT_LT(OpenDescriptors(), descriptors + 5);
}

TEST(StreamService, TwentyFirstClientStartsASecondWorker)
{
	RecordingService* service = new RecordingService(true);
	const std::string name = "WideSvc";
	const uint16_t port = StartService(service, name, 0, 1);
	const std::string newWorker = name + ": No available slots... starting new Worker";
	std::vector<int> sockets;
	for (int i = 0; i < 21; ++i)
	{
		sockets.push_back(nettest::ConnectTo(nettest::Loopback(), port));
		ASSERT_NE(sockets.back(), platform::kInvalidSocket);
		ASSERT_TRUE(Echoes(sockets.back(), "c" + std::to_string(i)));  // served, so counted
		EXPECT_EQ(nettest::CountLog(newWorker, LL_DEBUG), i < 20 ? 1 : 2) << "client " << i;
	}
	// A finished client frees its slot: the next connection needs no new worker.
	// The worker gives the slot back after DeleteClient and before it calls
	// its next client again.
	platform::CloseSocket(sockets[0]);
	ASSERT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 1; }));
	const size_t callsBefore = service->Calls(1).size();
	ASSERT_TRUE(nettest::WaitUntil([&] { return service->Calls(1).size() > callsBefore; }));
	sockets[0] = nettest::ConnectTo(nettest::Loopback(), port);
	EXPECT_TRUE(Echoes(sockets[0], "again"));
	EXPECT_EQ(nettest::CountLog(newWorker, LL_DEBUG), 2);
	for (int socket : sockets)
		platform::CloseSocket(socket);
	EXPECT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 22; }));
}

TEST(StreamService, ClientLimitComesFromCallerOrParameter)
{
	struct Case
	{
		int clientsPerWorker;
		const char* parameter;
		int clients;
		int workers;
	};
	const Case cases[] = {
		{3, "", 4, 2},
		{0, "2", 5, 3},
		{-1, "2", 2, 1},
		{3, "1", 3, 1},  // the caller's limit wins over the parameter
		{0, "0", 3, 1},  // a parameter that gives no slot keeps the default
		{0, "none", 3, 1},
	};
	int round = 0;
	for (const Case& c : cases)
	{
		SCOPED_TRACE("case " + std::to_string(round));
		Server().SetParameter("max_worker_clients", c.parameter);
		RecordingService* service = new RecordingService(true);
		const std::string name = "LimitSvc" + std::to_string(round++);
		const uint16_t port = StartService(service, name, c.clientsPerWorker, 0);
		std::vector<int> sockets;
		for (int i = 0; i < c.clients; ++i)
		{
			sockets.push_back(nettest::ConnectTo(nettest::Loopback(), port));
			EXPECT_TRUE(Echoes(sockets.back(), "x"));
		}
		EXPECT_EQ(nettest::CountLog(name + ": No available slots... starting new Worker", LL_DEBUG), c.workers);
		for (int socket : sockets)
			platform::CloseSocket(socket);
	}
	Server().SetParameter("max_worker_clients", "");
}

TEST(StreamService, ServesClientOnDescriptorAboveSelectLimit)
{
	RecordingService* service = new RecordingService(true);
	const uint16_t port = StartService(service, "HighSvc", 0, 0);
	nettest::HighDescriptors high(1100);
	ASSERT_TRUE(high.ok()) << "cannot raise the descriptor limit";
	const int socket = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_GE(socket, 1100);
	EXPECT_TRUE(Echoes(socket, "high"));
	EXPECT_TRUE(Echoes(socket, "again"));
	platform::CloseSocket(socket);
	EXPECT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 1; }));
}

// The system allows the acceptor and one worker of one client and no more
// threads: the next clients are refused (closed) with one line, the served
// one goes on, and once threads can be made again a new client is served.
TEST(StreamService, ClientsWithoutAWorkerThreadAreRefusedAndTheServiceGoesOn)
{
	// Kept for the process: the acceptor and its worker run on them.
	test_support::LimitedThreadStarter* threads = &test_support::KeptThreadStarter(2);
	RecordingService* service = new RecordingService(true);
	const uint16_t port = nettest::ClosedPort();
	static auto* acceptor = new CServiceAcceptor(Server(), *threads, service, "ThinSvc", port, 1, 0, Server().clock());
	ASSERT_TRUE(acceptor->StartAccepting());
	const int served = nettest::ConnectTo(nettest::Loopback(), port);
	ASSERT_TRUE(Echoes(served, "first"));
	for (int i = 0; i < 2; ++i)
	{
		const int refused = nettest::ConnectTo(nettest::Loopback(), port);
		ASSERT_NE(refused, platform::kInvalidSocket);
		EXPECT_TRUE(nettest::PeerClosed(refused, 60000)) << "client " << i;
		platform::CloseSocket(refused);
	}
	EXPECT_EQ(threads->Refused(), 2);
	EXPECT_EQ(nettest::CountLog(std::string("ThinSvc: Refusing clients: starting a worker thread failed (") +
		test_support::LimitedThreadStarter::kRefusal + ")", LL_ERROR), 1);
	EXPECT_TRUE(Echoes(served, "still served"));

	threads->Allow(3);
	const int later = nettest::ConnectTo(nettest::Loopback(), port);
	EXPECT_TRUE(Echoes(later, "later"));
	EXPECT_EQ(nettest::CountLog("ThinSvc: Worker threads start again after 2 refused clients", LL_INFO), 1);
	platform::CloseSocket(served);
	platform::CloseSocket(later);
	EXPECT_TRUE(nettest::WaitUntil([&] { return service->Deleted() == 2; }, 60000));
}

// No thread for the accepting itself: the port is closed again, nothing
// listens, and the service is marked failed.
TEST(StreamService, AServiceWithoutItsAcceptingThreadClosesItsPort)
{
	test_support::LimitedThreadStarter& none = test_support::KeptThreadStarter(0);
	const uint16_t port = nettest::ClosedPort();
	static RecordingService service(true);
	static auto* acceptor = new CServiceAcceptor(Server(), none, &service, "NoThreadSvc", port, 0, 0, Server().clock());  // never freed, as Server keeps them
	EXPECT_FALSE(acceptor->StartAccepting());
	EXPECT_TRUE(acceptor->Failed());
	EXPECT_EQ(nettest::CountLog(std::string("NoThreadSvc: Starting the accepting thread failed (") +
		test_support::LimitedThreadStarter::kRefusal + "): the service accepts no connections", LL_ERROR), 1);
	EXPECT_EQ(nettest::ConnectTo(nettest::Loopback(), port), platform::kInvalidSocket);
}
