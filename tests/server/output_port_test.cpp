// Per-thread output seen from the FastCGI port: a nested call inside an
// action, and a peer that stops reading while others are served.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/server/web/fcgi_records.h"
#include "tests/server/web/fcgi_test_env.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;
using namespace fcgi_test;

const std::string kHtml = "Content-type: text/html; charset=UTF-8\r\n\r\n";

std::string Request(uint16_t id, const std::string& query)
{
	return BeginRequest(id, 1, 0) + Params(id, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}) + Params(id, {}) +
		Stdin(id, "");
}

// "nest": writes a line, runs "echo" through ExecuteToString and writes what
// it answered after "inner:".
class NestAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"nest"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		IServer& server = *TheServer();
		if (GET[u"type"] == u"plain")
			server.SetContentType(tid, "text/plain");
		WStrMap innerGet = {{u"from", u"inside"}}, innerPost;
		StrMap innerParams;
		const std::string inner = server.ExecuteToString(u"echo", u"", innerGet, innerPost, innerParams);
		server.Write(tid, "inner:" + inner);
	}
};

class OutputPort : public testing::Test
{
protected:
	void SetUp() override
	{
		static bool registered = [] {
			TheEnv().server->RegisterAction(new NestAction);
			return true;
		}();
		(void)registered;
		ASSERT_FALSE(TheEnv().listener->failed);
		ASSERT_TRUE(WaitForClients(0));
	}
};

TEST_F(OutputPort, ANestedCallLeavesTheOuterAnswerItsHeader)
{
	const struct
	{
		const char* query;
		std::string header;
	} cases[] = {
		{"a=nest", kHtml},
		{"a=nest&type=plain", "Content-type: text/plain\r\n\r\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.query);
		RawFcgiConnection connection(Port());
		ASSERT_TRUE(connection.Send(Request(1, c.query)));
		const std::vector<FcgiRecord> records = connection.ReadUntilEnd(1);
		ASSERT_TRUE(HasEndRequest(records, 1));
		EXPECT_EQ(c.header + "inner:" + kHtml + "GET from=inside\n", StdoutOf(records, 1));
	}
}

TEST_F(OutputPort, APeerThatStopsReadingHoldsUpNoOtherAnswer)
{
	// Far more than the socket buffers of both ends hold: its worker stays in
	// the send until the peer reads or goes. The second is ample for the
	// action to make its bytes and fill the buffers.
	const size_t kBig = 24u << 20;
	RawFcgiConnection slow(Port());
	ASSERT_TRUE(slow.Send(Request(1, "a=big&n=" + std::to_string(kBig))));
	std::this_thread::sleep_for(std::chrono::seconds(1));

	for (int i = 0; i < 10; ++i)
	{
		const auto started = std::chrono::steady_clock::now();
		RawFcgiConnection fast(Port());
		ASSERT_TRUE(fast.Send(Request(1, "a=echo&n=" + std::to_string(i))));
		const std::vector<FcgiRecord> records = fast.ReadUntilEnd(1, 2000);
		const auto took =
			std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
		ASSERT_TRUE(HasEndRequest(records, 1)) << "request " << i;
		EXPECT_EQ(0u, StdoutOf(records, 1).find(kHtml + "GET a=echo\nGET n=" + std::to_string(i) + "\n"));
		EXPECT_LT(took.count(), 100) << "request " << i;
	}
	// The slow peer still gets its whole answer once it reads.
	const std::vector<FcgiRecord> records = slow.ReadUntilEnd(1, 20000);
	ASSERT_TRUE(HasEndRequest(records, 1));
	EXPECT_EQ(kHtml.size() + kBig, StdoutOf(records, 1).size());
}
}  // namespace
