// Actions of a real plug-in that throw, in the Server program over a real
// FastCGI connection: each throw ends only its own request (an answer, its
// END_REQUEST and one log line), the connection and the host go on.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_instance.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;
const char kFailedAnswer[] =
	"Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\nError: The action failed.";
const char kHtml[] = "Content-type: text/html; charset=UTF-8\r\n\r\n";
const char kNotStd[] = "an exception that is not a std::exception";

size_t Count(const std::string& text, const std::string& needle)
{
	size_t n = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		++n;
	return n;
}

// One responder request on a kept connection.
std::string KeptRequest(uint16_t id, const std::string& query)
{
	using namespace fcgi_records;
	return BeginRequest(id, 1, 1) + Params(id, {{"QUERY_STRING", query}}) + Params(id, {}) + Stdin(id, "");
}

TEST(ActionFailure, EveryThrowEndsOnlyItsRequest)
{
	const struct
	{
		const char* query;
		std::string answer;   // STDOUT of the request
		std::string logLine;  // logged once for it
	} cases[] = {
		{"a=tp_throw&kind=int", kFailedAnswer, std::string("Action [tp_throw] threw: ") + kNotStd},
		{"a=tp_throw&kind=string", kFailedAnswer, std::string("Action [tp_throw] threw: ") + kNotStd},
		{"a=tp_throw&kind=runtime_error", kFailedAnswer, "Action [tp_throw] threw: test plug-in action failure"},
		{"a=tp_throw&kind=bad_alloc", kFailedAnswer, "Action [tp_throw] threw: std::bad_alloc"},
		// The header went out with the first bytes: the answer ends where it was.
		{"a=tp_throw&kind=after_output", std::string(kHtml) + "partial answer",
			"Action [tp_throw] threw: test plug-in action failure"},
		// The calling action gets the failed action's answer as its text.
		{"a=tp_throw_inside&kind=int", std::string(kHtml) + "inner: " + kFailedAnswer,
			std::string("Action [tp_throw] threw: ") + kNotStd},
		{"a=tp_throw_inside&via=pool", std::string(kHtml) + "pool task done",
			std::string(" threw: ") + kNotStd},
	};

	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	ChildProcess server;
	ChildOptions child;
	child.program = SERVER_EXE;
	child.argv = {folder.File("Server"), "--cmdline", "--port", std::to_string(port), "--workers", "2",
		"--workingdir", folder.path(), "--plugin", TEST_PLUGIN};
	child.outputFile = folder.File("server.out");
	child.unsetEnv = {"NOTIFY_SOCKET"};
	ASSERT_TRUE(server.Start(child));
	ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();

	RawFcgiConnection connection(port);
	ASSERT_TRUE(connection.connected());
	uint16_t id = 1;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.query);
		const size_t before = Count(server.Output(), c.logLine);
		ASSERT_TRUE(connection.Send(KeptRequest(id, c.query)));
		const std::vector<FcgiRecord> records = connection.ReadUntilEnd(id, kWaitMs);
		EXPECT_TRUE(HasEndRequest(records, id)) << server.Output();
		EXPECT_EQ(c.answer, StdoutOf(records, id));
		ASSERT_FALSE(connection.closedByPeer()) << server.Output();
		EXPECT_TRUE(nettest::WaitUntil([&] { return Count(server.Output(), c.logLine) == before + 1; }, kWaitMs))
			<< server.Output();
		++id;
	}
	// The same connection still serves, and the host still runs.
	ASSERT_TRUE(connection.Send(KeptRequest(id, "a=first&c=tp")));
	const std::vector<FcgiRecord> records = connection.ReadUntilEnd(id, kWaitMs);
	EXPECT_EQ(std::string(kHtml) + "echo first", StdoutOf(records, id));
	EXPECT_TRUE(server.Running());
	ChildExit exit;
	EXPECT_FALSE(server.WaitForExit(0, &exit)) << server.Output();
	EXPECT_EQ(std::string::npos, server.Output().find("Fatal exception")) << server.Output();
	EXPECT_EQ(std::string::npos, server.Output().find("Error sending via FastCGI")) << server.Output();
}
}  // namespace
