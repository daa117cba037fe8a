// Faults the load and fuzz runs found in the FastCGI front, each pinned down
// over a real socket with a raw FastCGI client.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"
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

// An action that throws used to get no END_REQUEST, so on a kept connection
// the web server waited for the request until its own time-out. It is
// answered and ended now, and the kept connection serves the next request.
TEST(HardeningRegressions, ThrowingActionOnAKeptConnectionIsAnsweredAndEnded)
{
	RegisterThrowingAction();
	ASSERT_TRUE(WaitForClients(0));
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(KeptRequest(1, "a=throwing")));
	const std::vector<FcgiRecord> records = c.ReadUntilEnd(1, 3000);
	EXPECT_TRUE(HasEndRequest(records, 1));
	EXPECT_EQ(0u, StdoutOf(records, 1).find("Status: 500 Internal Server Error\r\n"));
	EXPECT_GE(CountLogLines("Action [throwing] threw: failed on purpose", LL_ERROR), 1);
	ASSERT_TRUE(c.Send(KeptRequest(2, "a=echo&n=2")));
	EXPECT_TRUE(HasEndRequest(c.ReadUntilEnd(2), 2));
	EXPECT_FALSE(c.closedByPeer());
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

// Uploaded parts live in temporary files. An action that ran owns them (it may
// hand a path to a later task, and removes them itself); when no action ran
// nobody would, so the host removes them.
TEST(HardeningRegressions, UploadsStayForTheActionAndGoWhenNoActionRan)
{
	const std::string body =
		"--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nhello\r\n"
		"--XX\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\nworld\r\n--XX--\r\n";
	const struct
	{
		const char* query;
		size_t filesLeft;
	} cases[] = {{"a=echo&files=f,g&keep=1", 2}, {"a=nosuchaction", 0}, {"files=f", 0}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.query);
		TempFolder temp;
		TheEnv().server->SetTempDir(Utf8ToWide(temp.path()));
		RawFcgiConnection conn(Port());
		ASSERT_TRUE(conn.Send(BeginRequest(1) +
			Params(1, {{"QUERY_STRING", c.query}, {"CONTENT_TYPE", "multipart/form-data; boundary=XX"}}) + Params(1, {}) +
			Stdin(1, body)));
		const auto records = conn.ReadUntilEnd(1);
		ASSERT_TRUE(HasEndRequest(records, 1));
		const std::vector<std::string> left = ListFolder(temp.path());
		EXPECT_EQ(left.size(), c.filesLeft);
		if (c.filesLeft != 0)
		{
			const std::string out = StdoutOf(records, 1);
			EXPECT_NE(out.find("FILE f name=a.txt type= size=5 content=hello\n"), std::string::npos) << out;
			EXPECT_NE(out.find("FILE g name= type= size=5 content=world\n"), std::string::npos) << out;
			// Still there after the request, with what was uploaded.
			std::string contents;
			for (const std::string& name : left)
			{
				std::ifstream in(temp.path() + "/" + name, std::ios::binary);
				contents.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
			}
			EXPECT_TRUE(contents == "helloworld" || contents == "worldhello") << contents;
		}
		TheEnv().server->SetTempDir(u"");
	}
}
}  // namespace
