// The workers' turns: a connection that always has more to read gives its
// worker back to the others after a while, and the reports that one wait
// brings are served by the other workers while an action runs long.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/web/fastcgi/fcgi_listener.h"
#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;

std::string Request(uint16_t id, const std::string& query, bool keep, const std::string& padding = std::string())
{
	std::vector<std::pair<std::string, std::string>> params{{"QUERY_STRING", query}};
	if (!padding.empty())
		params.emplace_back("HTTP_X_PADDING", padding);
	return BeginRequest(id, 1, keep ? 1 : 0) + Params(id, params) + Params(id, {}) + Stdin(id, "");
}

// A listener of its own on the process's server, accepting until it stops.
class OwnListener
{
public:
	explicit OwnListener(int workers) : listener_(new CFCGIListener(*fcgi_test::TheEnv().server, fcgi_test::TheEnv().server->actions(), fcgi_test::TheEnv().server->threads(), workers, 0, fcgi_test::TheClock()))
	{
		acceptor_ = std::thread([this] {
			while (accepting_)
				listener_->AcceptClient(20);
		});
	}
	~OwnListener()
	{
		accepting_ = false;
		acceptor_.join();
		listener_->Stop();
	}
	uint16_t Port() const { return listener_->Port(); }

private:
	CFCGIListener* listener_;  // never deleted: its workers run on
	std::atomic<bool> accepting_{true};
	std::thread acceptor_;
};

// Counts the END_REQUEST records of a byte stream, fed in any pieces.
class EndCounter
{
public:
	int Feed(const char* data, size_t n)
	{
		pending_.append(data, n);
		size_t at = 0;
		while (pending_.size() - at >= 8)
		{
			const auto byte = [&](size_t i) { return static_cast<unsigned char>(pending_[at + i]); };
			const size_t length = 8 + (byte(4) << 8 | byte(5)) + byte(6);
			if (pending_.size() - at < length)
				break;
			if (byte(1) == kEnd)
				++ends_;
			at += length;
		}
		pending_.erase(0, at);
		return ends_;
	}

private:
	std::string pending_;
	int ends_ = 0;
};

TEST(FcgiListenerTurns, AConnectionPipeliningWithoutEndLetsTheOneWorkerServeAnotherMeanwhile)
{
	OwnListener listener(1);
	// Requests of about 270 bytes, sent as fast as the socket takes them and
	// answered as fast as they are read: each receive of the worker is full.
	const int kRequests = 40000;
	const int pipeline = nettest::ConnectTo(nettest::Loopback(), listener.Port());
	ASSERT_GE(pipeline, 0);
	std::atomic<int> answered{0};
	// Ids 1 to 1000 in turn: far more than are ever open at once.
	std::string requests;
	const std::string padding(200, 'p');
	for (int i = 0; i < kRequests; ++i)
		requests += Request(static_cast<uint16_t>(1 + i % 1000), "a=big&n=1", true, padding);
	std::thread sender([&] { nettest::SendAll(pipeline, requests); });
	std::thread reader([&] {
		EndCounter counter;
		char buffer[65536];
		while (answered < kRequests)
		{
			if (platform::WaitReadable(pipeline, 30000) != platform::WaitResult::Ready)
				return;
			const long got = platform::ReceiveSome(pipeline, buffer, sizeof(buffer));
			if (got <= 0)
				return;
			answered = counter.Feed(buffer, static_cast<size_t>(got));
		}
	});
	if (nettest::WaitUntil([&] { return answered >= 200; }, 30000))
	{
		// The pipeline's worker gives its turn up after at most half a
		// mebibyte of requests (some 2000 of these), and the other one
		// comes next.
		RawFcgiConnection other(listener.Port());
		EXPECT_TRUE(other.connected());
		EXPECT_TRUE(other.Send(Request(1, "a=big&n=5", false)));
		const int before = answered;
		const auto records = other.ReadUntilEnd(1, 60000);
		const int meanwhile = answered - before;
		EXPECT_TRUE(HasEndRequest(records, 1)) << "the other connection was not answered";
		EXPECT_LT(meanwhile, 8000) << "the other connection waited for the pipeline";
	}
	else
	{
		ADD_FAILURE() << "the pipeline is not answered";
		platform::ShutdownBoth(pipeline);
	}
	sender.join();
	reader.join();
	EXPECT_EQ(answered.load(), kRequests) << "the pipeline lost requests";
	platform::CloseSocket(pipeline);
}

TEST(FcgiListenerTurns, RequestsArrivingTogetherWithOneThatRunsLongAreServedMeanwhile)
{
	OwnListener listener(2);
	const int kOthers = 12;
	RawFcgiConnection slow(listener.Port());
	std::vector<std::unique_ptr<RawFcgiConnection>> others;
	for (int i = 0; i < kOthers; ++i)
		others.emplace_back(new RawFcgiConnection(listener.Port()));
	ASSERT_TRUE(slow.connected());
	// All sent one right after the other, so that one wait of a worker may
	// bring the long one's report with others behind it.
	const int begun = fcgi_test::HoldAction::Begun();
	ASSERT_TRUE(slow.Send(Request(1, "a=hold", true)));
	for (const auto& c : others)
		ASSERT_TRUE(c->Send(Request(1, "a=big&n=3", true)));
	// The long one's action has begun and is held until every other is answered.
	EXPECT_TRUE(nettest::WaitUntil([begun] { return fcgi_test::HoldAction::Begun() > begun; }, 30000));
	for (int i = 0; i < kOthers; ++i)
		EXPECT_TRUE(HasEndRequest(others[i]->ReadUntilEnd(1, 30000), 1)) << "connection " << i << " not answered";
	// The long action still runs: none of them waited for it.
	EXPECT_EQ(fcgi_test::HoldAction::Begun(), begun + 1);
	const auto early = slow.ReadFor(0);
	fcgi_test::HoldAction::Open();
	EXPECT_FALSE(HasEndRequest(early, 1)) << "the others were answered only after the long action";
	EXPECT_TRUE(HasEndRequest(slow.ReadUntilEnd(1, 30000), 1));
}
}  // namespace
