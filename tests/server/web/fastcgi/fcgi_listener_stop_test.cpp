// What the stop says it waits for: the requests in flight, also several on
// one connection, beside the connections open.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/web/fastcgi/fcgi_listener.h"
#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"
#include "tests/support/test_server.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;

std::string Request(uint16_t id, const std::string& query)
{
	return BeginRequest(id, 1, 1) + Params(id, {{"QUERY_STRING", query}}) + Params(id, {}) + Stdin(id, "");
}

TEST(FcgiListenerStopCount, CountsTheRequestsInFlightNotTheConnections)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<uint16_t, std::string>> requests;  // sent together on one connection
		const char* line;
	} cases[] = {
		{"one request", {{1, "a=hold"}}, "Stopping: 1 request running, 2 connections open"},
		{"two on one connection", {{1, "a=hold"}, {2, "a=echo"}},
			"Stopping: 2 requests running, 2 connections open"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Quenlix& server = *fcgi_test::TheEnv().server;
		fcgi_test::OwnListener own;
		const uint16_t port = own.listener->Port();
		// A kept connection, idle after its answer: closed at once, counted open.
		RawFcgiConnection idle(port);
		ASSERT_TRUE(idle.Send(Request(1, "a=echo")));
		ASSERT_TRUE(HasEndRequest(idle.ReadUntilEnd(1), 1));
		RawFcgiConnection busy(port);
		std::string bytes;
		for (const auto& request : c.requests)
			bytes += Request(request.first, request.second);
		const int begun = fcgi_test::HoldAction::Begun();
		ASSERT_TRUE(busy.Send(bytes));
		ASSERT_TRUE(nettest::WaitUntil([begun] { return fcgi_test::HoldAction::Begun() > begun; }, 20000));

		test_support::LogCapture log(server);
		std::future<bool> stopped = std::async(std::launch::async, [&own] { return own.Stop(); });
		// The first request stays in its action until the stop has said what it
		// waits for.
		const bool said = nettest::WaitUntil([&log] { return log.Count("Stopping: ") > 0; }, 20000);
		fcgi_test::HoldAction::Open();
		ASSERT_TRUE(said);
		// Each request runs and is answered, in turn.
		const auto records = busy.ReadUntilEnd(c.requests.back().first, 20000);
		for (const auto& request : c.requests)
		{
			EXPECT_TRUE(HasEndRequest(records, request.first)) << request.first;
		}
		EXPECT_TRUE(stopped.get());
		EXPECT_EQ(1, log.Count("Stopping: ")) << c.line;
		EXPECT_TRUE(log.Has(c.line, LL_INFO)) << c.line;
	}
}
}  // namespace
