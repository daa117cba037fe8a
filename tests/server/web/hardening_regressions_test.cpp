// Faults the load and fuzz runs found in the FastCGI front, each pinned down
// over a real socket with a raw FastCGI client.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/server/web/fcgi_records.h"
#include "tests/server/web/fcgi_test_env.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;
using namespace fcgi_test;

class ThrowingAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"throwing"; }
	void Handle(WStrMap&, WStrMap&, THREAD_ID, StrMap&) override { throw std::runtime_error("failed on purpose"); }
};

void RegisterThrowingAction()
{
	static bool done = [] {
		TheEnv().server->RegisterAction(new ThrowingAction);
		return true;
	}();
	(void)done;
}

std::string KeptRequest(uint16_t id, const std::string& query)
{
	return BeginRequest(id, 1, 1) + Params(id, {{"QUERY_STRING", query}}) + Params(id, {}) + Stdin(id, "");
}

// An action that throws gets no END_REQUEST; a kept connection used to stay
// open, so the web server waited for the request until its own time-out and
// the request stayed in the driver. The connection is closed instead.
TEST(HardeningRegressions, ThrowingActionOnAKeptConnectionClosesIt)
{
	RegisterThrowingAction();
	ASSERT_TRUE(WaitForClients(0));
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(KeptRequest(1, "a=throwing")));
	const auto start = std::chrono::steady_clock::now();
	EXPECT_TRUE(c.WaitClosed(3000));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
	EXPECT_TRUE(WaitForClients(0));
	EXPECT_GE(CountLogLines("Error sending via FastCGI -3", LL_INFO), 1);
}

// A kept connection whose action succeeds stays open and serves the next one.
TEST(HardeningRegressions, KeptConnectionStaysOpenAfterAnAnsweredRequest)
{
	RegisterThrowingAction();
	ASSERT_TRUE(WaitForClients(0));
	RawFcgiConnection c(Port());
	for (uint16_t id = 1; id <= 3; ++id)
	{
		ASSERT_TRUE(c.Send(KeptRequest(id, "a=echo&n=" + std::to_string(id))));
		EXPECT_TRUE(HasEndRequest(c.ReadUntilEnd(id), id));
	}
	EXPECT_FALSE(c.closedByPeer());
	EXPECT_TRUE(WaitForClients(1));
}
}  // namespace
