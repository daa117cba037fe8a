// The FastCGI port under load and faults, through a real nginx and straight at
// the port: many connections with every answer checked, clients that go away
// in the middle, nginx restarted with requests in flight, an action that
// throws and one that takes long, and senders that trickle their bodies. After
// each run the host has no more descriptors than before and, under load, no
// more memory than a margin.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/load/http_load_client.h"
#include "tests/load/load_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/wait_until.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace load_test;

// GET and POST requests of the "load" action, each with its own number.
HttpRequestSpec Mixed(uint64_t n)
{
	HttpRequestSpec r;
	r.target = "/?a=load&n=" + std::to_string(n);
	if (n % 4 == 3)
	{
		const std::string pad = Filler(1 + n % 3000);
		r.method = "POST";
		r.body = "v=" + std::to_string(n * 7) + "&pad=" + pad;
		r.expectBody = "ok " + std::to_string(n) + " " + std::to_string(n * 7) + " " + std::to_string(pad.size());
	}
	else
	{
		r.expectBody = "ok " + std::to_string(n);
	}
	return r;
}

// Runs for durationMs and at least until minCompleted have been answered, so
// that a count a case relies on is reached however slow the machine.
LoadResult Load(uint16_t port, int connections, int durationMs, uint64_t minCompleted = 0,
	std::function<HttpRequestSpec(uint64_t)> make = Mixed)
{
	LoadOptions o;
	o.port = port;
	o.connections = connections;
	o.durationMs = durationMs;
	o.minCompleted = minCompleted;
	o.makeRequest = std::move(make);
	return RunHttpLoad(o);
}

std::unique_ptr<NginxInstance> StartNginx(bool keepBackendConnections = true)
{
	NginxOptions o;
	o.backendPort = Port();
	o.keepConnection = keepBackendConnections;
	o.upstreamKeepalive = keepBackendConnections ? 32 : 0;
	return std::unique_ptr<NginxInstance>(new NginxInstance(o));
}

// The host keeps serving: one request through a fresh nginx.
void ExpectServing()
{
	std::unique_ptr<NginxInstance> nginx = StartNginx();
	ASSERT_TRUE(nginx->ok()) << nginx->error();
	const HttpAnswer a = HttpOnce(nginx->port(), Mixed(41));
	EXPECT_EQ(a.status, 200) << a.error;
	EXPECT_EQ(a.body, "ok 41");
}

class LoadTest : public testing::Test
{
protected:
	void SetUp() override
	{
		RaiseOpenFileLimit();
		TheEnv();
		ASSERT_TRUE(WaitForNoClients());
		descriptorsBefore_ = OpenDescriptors();
	}
	// Every connection of the host is gone and with it every descriptor (the
	// select threads' wake-ups are not counted).
	void ExpectNoDescriptorGrowth()
	{
		EXPECT_TRUE(WaitForNoClients()) << TotalClients() << " connections left";
		EXPECT_EQ(WaitForDescriptors(descriptorsBefore_), descriptorsBefore_) << DescriptorList();
	}
	int descriptorsBefore_ = 0;
};

TEST_F(LoadTest, ManyConnectionsThroughNginxLoseNothingAndLeaveNoGrowth)
{
	const int connections = Bound("WENDRO_LOAD_CONNECTIONS", 200);
	const int seconds = Bound("WENDRO_LOAD_SECONDS", 10);

	// A first round makes the threads and warms the allocator up; its figures
	// are the baseline.
	{
		std::unique_ptr<NginxInstance> nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		const LoadResult warm = Load(nginx->port(), connections, 2000);
		ASSERT_EQ(warm.failed, 0u) << warm.Summary();
	}
	ASSERT_TRUE(WaitForNoClients());
	descriptorsBefore_ = OpenDescriptors();
	const int descriptors = descriptorsBefore_;
	const long rss = ResidentKiB();
	TheEnv().server->GetAndResetRequestCount();

	LoadResult result;
	{
		std::unique_ptr<NginxInstance> nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		result = Load(nginx->port(), connections, seconds * 1000, 2 * static_cast<uint64_t>(connections));
	}
	const unsigned handled = TheEnv().server->GetAndResetRequestCount();
	EXPECT_EQ(result.failed, 0u) << result.Summary();
	EXPECT_GE(result.completed, 2 * static_cast<uint64_t>(connections)) << "every connection reused";
	EXPECT_EQ(handled, result.completed) << "requests the host handled";
	ExpectNoDescriptorGrowth();
	const long rssAfter = ResidentKiB();
	// A leak of a few hundred bytes per request shows well above this margin.
	EXPECT_LT(rssAfter - rss, 16 * 1024 + rss / 10) << "KiB before " << rss << ", after " << rssAfter;

	std::cout << "load: " << connections << " connections for " << seconds << " s: " << result.Summary()
			  << "; host handled " << handled << "; descriptors " << descriptors << " -> " << OpenDescriptors()
			  << "; VmRSS " << rss << " -> " << rssAfter << " KiB\n";
	RecordProperty("requests", static_cast<int>(result.completed));
}

TEST_F(LoadTest, ABackendConnectionPerRequestLosesNothingAndLeavesNoDescriptor)
{
	const int seconds = Bound("WENDRO_LOAD_CHURN_SECONDS", 3);
	LoadResult result;
	{
		// Every request is accepted, served and closed on its own connection.
		std::unique_ptr<NginxInstance> nginx = StartNginx(false);
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		result = Load(nginx->port(), 100, seconds * 1000, 300);
	}
	EXPECT_EQ(result.failed, 0u) << result.Summary();
	EXPECT_GE(result.completed, 300u) << result.Summary();
	ExpectNoDescriptorGrowth();
	std::cout << "connection per request: " << result.Summary() << "\n";
}

TEST_F(LoadTest, ClientsThatLeaveMidRequestMidBodyOrMidAnswerHarmNobody)
{
	const int seconds = Bound("WENDRO_LOAD_FAULT_SECONDS", 4);
	{
		std::unique_ptr<NginxInstance> nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		const uint16_t port = nginx->port();
		std::atomic<bool> stop{false};
		std::atomic<int> cuts{0};
		std::vector<std::thread> cutters;
		for (int t = 0; t < 4; ++t)
		{
			cutters.emplace_back([&, t] {
				HttpRequestSpec post;
				post.method = "POST";
				post.target = "/?a=load&n=1";
				post.body = "v=1&pad=" + Filler(20000);
				HttpRequestSpec big;
				big.target = "/?a=big&n=4000000";
				const size_t postHead = HttpWireForm(post).size() - post.body.size();
				for (int i = 0; !stop; ++i)
				{
					switch ((i + t) % 4)
					{
					case 0:  // in the request line
						HttpCut(port, Mixed(1), 9, 0);
						break;
					case 1:  // in the headers
						HttpCut(port, post, static_cast<long>(postHead - 10), 0);
						break;
					case 2:  // in the body
						HttpCut(port, post, static_cast<long>(postHead + 5000), 0);
						break;
					case 3:  // in the answer
						HttpCut(port, big, -1, 20000);
						break;
					}
					++cuts;
				}
			});
		}
		// The cutters are at work before the load begins and go on until
		// each kind of cut has come several times.
		ASSERT_TRUE(test_support::WaitUntil([&] { return cuts >= 4; }));
		const LoadResult result = Load(port, 50, seconds * 1000, 500);
		EXPECT_TRUE(test_support::WaitUntil([&] { return cuts >= 24; }));
		stop = true;
		for (std::thread& t : cutters)
			t.join();
		EXPECT_EQ(result.failed, 0u) << result.Summary();
		EXPECT_GE(result.completed, 500u) << result.Summary();
		std::cout << "cut clients: " << cuts << " beside " << result.Summary() << "\n";
	}
	ExpectNoDescriptorGrowth();
	ExpectServing();
}

TEST_F(LoadTest, FastCgiConnectionsCutInsideRecordsAreClosedAndForgotten)
{
	using namespace fcgi_records;
	const std::string request = BeginRequest(1, 1, 1) +
		Params(1, {{"QUERY_STRING", "a=load&n=5"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}}) +
		Params(1, {}) + Stdin(1, "v=3&pad=" + Filler(3000));
	const std::string big = BeginRequest(2, 1, 1) + Params(2, {{"QUERY_STRING", "a=big&n=3000000"}}) + Params(2, {}) +
		Stdin(2, "");
	// Cut inside the header of the first record, inside its content, inside
	// the parameters, inside the body, and after the whole request.
	const size_t cuts[] = {3, 12, 30, request.size() - 1500, request.size() - 3, request.size()};
	for (int round = 0; round < 20; ++round)
	{
		for (size_t cut : cuts)
		{
			RawFcgiConnection c(Port());
			ASSERT_TRUE(c.connected());
			ASSERT_TRUE(c.Send(request.substr(0, cut)));
		}
		RawFcgiConnection reader(Port());
		ASSERT_TRUE(reader.Send(big));
		reader.ReadFor(1);  // the answer has begun; the client goes away inside it
	}
	ExpectNoDescriptorGrowth();

	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(request));
	EXPECT_EQ(StdoutOf(c.ReadUntilEnd(1), 1), "Content-type: text/plain\r\nContent-Length: 11\r\n\r\nok 5 3 3000");
}

TEST_F(LoadTest, NginxRestartedWithRequestsInFlightLeavesTheHostServing)
{
	auto slowMix = [](uint64_t n) {
		HttpRequestSpec r = Mixed(n);
		if (n % 5 == 0)
		{
			r.target = "/?a=slow&ms=300";
			r.method = "GET";
			r.body.clear();
			r.expectBody = "slept 300";
		}
		return r;
	};
	for (int round = 0; round < 2; ++round)
	{
		std::unique_ptr<NginxInstance> nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		// The port is read here: the load thread must not reach the instance
		// that this thread stops meanwhile.
		const uint16_t port = nginx->port();
		// Requests are numbered as they start, and a connection starts its
		// next only once its last has ended.
		std::atomic<uint64_t> started{0};
		auto counted = [&started, slowMix](uint64_t n) {
			started = n + 1;
			return slowMix(n);
		};
		// It goes on past the 120th request, so the stop below finds it running.
		std::future<LoadResult> cut =
			std::async(std::launch::async, [&, port] { return Load(port, 100, 1500, 400, counted); });
		// Some answered, and the connections going on with more.
		ASSERT_TRUE(test_support::WaitUntil([&] {
			return started >= 120 || cut.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
		}));
		nginx.reset();  // stopped with requests in flight
		const LoadResult broken = cut.get();
		EXPECT_GT(broken.completed, 0u) << broken.Summary();

		nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		const LoadResult after = Load(nginx->port(), 100, 1500, 200, slowMix);
		EXPECT_EQ(after.failed, 0u) << after.Summary();
		EXPECT_GE(after.completed, 200u) << after.Summary();
	}
	ExpectNoDescriptorGrowth();
}

// Requests held in their action hold their workers; the others, and actions
// that throw, are answered all the while the held ones wait, and the held
// ones answer once they are let go.
TEST_F(LoadTest, ThrowingAndHeldActionsLeaveOtherRequestsServed)
{
	const uint64_t others = static_cast<uint64_t>(Bound("WENDRO_LOAD_OTHERS", 400));
	test_support::ActionGate& gate = GateAction::Gate();
	{
		std::unique_ptr<NginxInstance> nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		const uint16_t port = nginx->port();
		// However the case ends, nothing stays held at the gate.
		struct Opener
		{
			test_support::ActionGate& gate;
			~Opener() { gate.Open(); }
		} opener{gate};

		const int begunBefore = gate.Begun();
		const int passedBefore = gate.Passed();
		std::vector<std::future<HttpAnswer>> held;
		for (int i = 0; i < 2; ++i)
		{
			held.push_back(std::async(std::launch::async, [port] {
				HttpRequestSpec r;
				r.target = "/?a=gate";
				return HttpOnce(port, r, test_support::kHangMs);
			}));
		}
		// Both hold their workers before the others start.
		ASSERT_TRUE(test_support::WaitUntil([&] { return gate.Begun() >= begunBefore + 2; }));

		std::atomic<bool> stop{false};
		std::future<std::vector<HttpAnswer>> throwing = std::async(std::launch::async, [port, &stop] {
			std::vector<HttpAnswer> answers;
			do
			{
				HttpRequestSpec r;
				r.target = "/?a=throw";
				answers.push_back(HttpOnce(port, r, test_support::kHangMs));
			} while (!stop);
			return answers;
		});
		const LoadResult result = Load(port, 40, 0, others);
		stop = true;
		const std::vector<HttpAnswer> thrown = throwing.get();
		EXPECT_EQ(result.failed, 0u) << result.Summary();
		EXPECT_GE(result.completed, others) << result.Summary();
		ASSERT_FALSE(thrown.empty());
		for (const HttpAnswer& t : thrown)
		{
			// The web server answers a failed action with an error.
			EXPECT_GE(t.status, 500) << t.error << " " << t.body;
		}
		// All of that came while the held ones still waited.
		EXPECT_EQ(gate.Passed(), passedBefore);
		for (auto& f : held)
			EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered while held";

		gate.Open();
		for (auto& f : held)
		{
			const HttpAnswer a = f.get();
			EXPECT_EQ(a.status, 200) << a.error;
			EXPECT_EQ(a.body, "passed");
		}
		std::cout << thrown.size() << " throwing requests, others: " << result.Summary() << "\n";
	}
	ExpectNoDescriptorGrowth();
	ExpectServing();
}

TEST_F(LoadTest, SlowSendersTricklingBodiesByteByByteAreServed)
{
	using namespace fcgi_records;
	const int pauseMs = Bound("WENDRO_LOAD_TRICKLE_MS", 5);
	{
		std::unique_ptr<NginxInstance> nginx = StartNginx();
		ASSERT_TRUE(nginx->ok()) << nginx->error();
		const uint16_t port = nginx->port();

		// Through nginx, which gathers the body before it passes the request on.
		std::vector<std::future<HttpAnswer>> trickles;
		for (int i = 0; i < 5; ++i)
		{
			trickles.push_back(std::async(std::launch::async, [port, pauseMs, i] {
				HttpRequestSpec r;
				r.method = "POST";
				r.target = "/?a=load&n=" + std::to_string(i);
				r.body = "v=" + std::to_string(i) + "&pad=" + Filler(100);
				return HttpTrickle(port, r, pauseMs);
			}));
		}
		// Straight at the port: every byte of the records on its own.
		std::future<std::string> direct = std::async(std::launch::async, [pauseMs] {
			const std::string request = BeginRequest(1, 1, 1) + Params(1, {{"QUERY_STRING", "a=load&n=9"}}) + Params(1, {}) +
				Stdin(1, "v=8&pad=" + Filler(150));
			RawFcgiConnection c(Port());
			for (char byte : request)
			{
				if (!c.Send(std::string(1, byte)))
					return std::string("send failed");
				std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
			}
			return StdoutOf(c.ReadUntilEnd(1, 10000), 1);
		});
		const LoadResult others = Load(port, 40, 100 * pauseMs + 500);
		EXPECT_EQ(others.failed, 0u) << others.Summary();
		for (int i = 0; i < 5; ++i)
		{
			const HttpAnswer a = trickles[static_cast<size_t>(i)].get();
			EXPECT_EQ(a.status, 200) << a.error;
			EXPECT_EQ(a.body, "ok " + std::to_string(i) + " " + std::to_string(i) + " 100");
		}
		EXPECT_EQ(direct.get(), "Content-type: text/plain\r\nContent-Length: 10\r\n\r\nok 9 8 150");
	}
	ExpectNoDescriptorGrowth();
}
}  // namespace
