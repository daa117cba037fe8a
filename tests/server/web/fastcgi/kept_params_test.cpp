// The parameters a thread keeps from one request for the next: each request
// decoded by the driver has exactly its own pairs, whatever the requests
// before it on the thread brought, and what is kept stays within its bounds.
#include "server/web/fastcgi/kept_params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"
#include "tests/support/fcgi_records.h"

namespace
{
using namespace fcgi_records;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct DiscardingCallback : FCGIProtocolDriver::OutputCallback
{
	void Send(const void*, size_t) override {}
};

// What the thread keeps is dropped, as if it had served nothing yet.
void ForgetKept()
{
	StrMap none;
	KeepParams(none);
}

// The pairs as the driver decodes them: a later one of a name wins.
StrMap Expected(const Pairs& pairs)
{
	StrMap expected;
	for (const auto& pair : pairs)
		expected[pair.first] = pair.second;
	return expected;
}

// One request through a driver; its parameters are handed back afterwards,
// as the request handler does once the action is done.
StrMap Serve(const Pairs& pairs)
{
	DiscardingCallback out;
	FcgiMemoryBudget budget;
	FCGIProtocolDriver driver(&out, nullptr, FcgiLimits(), budget);
	const std::string bytes = BeginRequest(1) + Params(1, pairs) + Params(1, {}) + Stdin(1, "");
	driver.FeedInput(bytes.data(), bytes.size());
	FCGIRequest* request = driver.TakeReadyRequest();
	if (request == nullptr)
		return {{"(no request)", ""}};
	StrMap params = request->TakeParams();
	const StrMap seen = params;
	KeepParams(params);
	return seen;
}

TEST(KeptParams, EachRequestHasExactlyItsOwnPairs)
{
	const std::string longValue(100, 'v');
	const struct
	{
		const char* name;
		std::vector<Pairs> requests;
	} cases[] = {
		{"the same names in the same order",
			{{{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"A", "4"}, {"B", "5"}, {"C", "6"}}, {{"A", ""}, {"B", ""}, {"C", ""}}}},
		{"the same names in another order", {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"C", "4"}, {"A", "5"}, {"B", "6"}}}},
		{"names dropped", {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"B", "4"}}, {{"C", "5"}}}},
		{"names added", {{{"B", "1"}}, {{"A", "2"}, {"B", "3"}, {"C", "4"}}}},
		{"no pairs after some, and some after none", {{{"A", "1"}, {"B", "2"}}, {}, {{"A", "3"}}}},
		{"a later pair of a name replaces an earlier one",
			{{{"A", "1"}, {"A", "2"}}, {{"A", "3"}, {"B", "4"}, {"A", "5"}}, {{"B", "6"}, {"B", "7"}}}},
		{"two sites taking turns",
			{{{"X", "1"}, {"Y", "2"}}, {{"P", "3"}, {"Q", "4"}, {"R", "5"}}, {{"X", "6"}, {"Y", "7"}},
				{{"P", "8"}, {"Q", "9"}, {"R", "10"}}}},
		{"values that grow and shrink",
			{{{"URI", "/"}, {"QUERY_STRING", longValue}}, {{"URI", longValue}, {"QUERY_STRING", "a=b"}},
				{{"URI", "/x"}, {"QUERY_STRING", ""}}}},
		{"one name moved to another place", {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"B", "4"}, {"C", "5"}, {"A", "6"}}}},
	};
	for (const auto& c : cases)
	{
		ForgetKept();
		for (size_t i = 0; i < c.requests.size(); ++i)
		{
			SCOPED_TRACE(std::string(c.name) + ", request " + std::to_string(i + 1));
			EXPECT_EQ(Serve(c.requests[i]), Expected(c.requests[i]));
		}
	}
}

TEST(KeptParams, RequestsDecodedBeforeAnyIsHandedBackHaveTheirOwnPairs)
{
	ForgetKept();
	Serve({{"A", "0"}, {"B", "0"}});
	DiscardingCallback out;
	FcgiMemoryBudget budget;
	FCGIProtocolDriver driver(&out, nullptr, FcgiLimits(), budget);
	const std::string bytes = BeginRequest(1) + Params(1, {{"A", "1"}, {"B", "1"}}) + Params(1, {}) + Stdin(1, "") +
		BeginRequest(2) + Params(2, {{"B", "2"}, {"C", "2"}}) + Params(2, {}) + Stdin(2, "");
	driver.FeedInput(bytes.data(), bytes.size());
	FCGIRequest* first = driver.TakeReadyRequest();
	FCGIRequest* second = driver.TakeReadyRequest();
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	StrMap firstParams = first->TakeParams();
	StrMap secondParams = second->TakeParams();
	EXPECT_EQ(firstParams, (StrMap{{"A", "1"}, {"B", "1"}}));
	EXPECT_EQ(secondParams, (StrMap{{"B", "2"}, {"C", "2"}}));
	KeepParams(secondParams);
	KeepParams(firstParams);
	EXPECT_EQ(Serve({{"C", "3"}}), (StrMap{{"C", "3"}}));
}

TEST(KeptParams, WhatIsKeptStaysWithinItsBounds)
{
	ForgetKept();
	Pairs many;
	for (int i = 0; i < 1000; ++i)
		many.emplace_back("NAME_" + std::to_string(i), std::to_string(i));
	EXPECT_EQ(Serve(many), Expected(many));
	EXPECT_LE(KeptParamCount(), kKeptParamPairs);

	const Pairs withCookie = {{"A", "1"}, {"HTTP_COOKIE", std::string(10000, 'c')}, {"B", "2"}};
	EXPECT_EQ(Serve(withCookie), Expected(withCookie));
	EXPECT_EQ(KeptParamCount(), 2u) << "the large pair is freed, the small ones kept";
	EXPECT_EQ(Serve({{"A", "3"}}), (StrMap{{"A", "3"}}));
}
}  // namespace
