// With no worker threads the FastCGI port accepts connections but never reads them.
#include <gtest/gtest.h>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;

TEST(FcgiNoWorkers, ConnectionsAreHeldButNeverAnswered)
{
	fcgi_test::TheEnv(0);
	RawFcgiConnection c(fcgi_test::Port());
	ASSERT_TRUE(c.connected());
	ASSERT_TRUE(fcgi_test::WaitForClients(1));
	ASSERT_TRUE(c.Send(BeginRequest(1, 1, 0) + Params(1, {{"QUERY_STRING", "a=echo"}}) + Params(1, {}) + Stdin(1, "")));
	// Nothing reads the connection, so nothing happens to wait for: the look
	// is of absence.
	EXPECT_TRUE(c.ReadFor(300).empty());
	EXPECT_FALSE(c.closedByPeer());
	EXPECT_EQ(fcgi_test::TotalClients(), 1u);
}
}  // namespace
