// The FastCGI port over real sockets: requests from a raw FastCGI client
// through the listener and its workers to the test actions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/limited_thread_starter.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/run_command.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x_session.h"
#include "tests/tools/fcgi_raw_client.h"
#include "server/web/fastcgi/fcgi_limits.h"

namespace
{
using namespace fcgi_records;
using namespace fcgi_test;

// Long enough that only a hang reaches it: a wait for an answer or a close
// ends when that comes.
const int kHangMs = 60000;

const std::string kHtml = "Content-type: text/html; charset=UTF-8\r\n\r\n";

std::string Request(uint16_t id, const std::string& query, const std::string& body = "", uint8_t flags = 0,
	const std::string& contentType = "")
{
	std::vector<std::pair<std::string, std::string>> params = {{"REQUEST_METHOD", body.empty() ? "GET" : "POST"}};
	if (!query.empty())
		params.push_back({"QUERY_STRING", query});
	if (!contentType.empty())
		params.push_back({"CONTENT_TYPE", contentType});
	return BeginRequest(id, 1, flags) + Params(id, params) + Params(id, {}) + Stdin(id, body);
}

// One request on a new connection; the records of the answer.
std::vector<FcgiRecord> Exchange(const std::string& bytes, uint16_t id = 1)
{
	RawFcgiConnection c(Port());
	EXPECT_TRUE(c.connected());
	EXPECT_TRUE(c.Send(bytes));
	return c.ReadUntilEnd(id, kHangMs);
}

// The text of the action's output after the header block.
std::string Body(const std::string& stdoutText)
{
	const size_t end = stdoutText.find("\r\n\r\n");
	return end == std::string::npos ? stdoutText : stdoutText.substr(end + 4);
}

// The key of "PARAM POSTFILEKEY=" in the echo action's output; -1 without one.
POSTFILE_KEY PostFileKeyIn(const std::string& text)
{
	const std::string marker = "PARAM POSTFILEKEY=";
	const size_t at = text.find(marker);
	return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + marker.size());
}

class FcgiPort : public testing::Test
{
protected:
	void SetUp() override
	{
		TheEnv();
		ASSERT_FALSE(TheEnv().listener->failed);
		// Every test starts with no connection held.
		ASSERT_TRUE(WaitForClients(0));
	}
};

TEST_F(FcgiPort, QueryStringPlusIsBlankAndEncodedPlusIsPlus)
{
	auto records = Exchange(Request(1, "a=echo&x=1+2&y=1%2B2&c="));
	ASSERT_TRUE(HasEndRequest(records, 1));
	const std::string body = Body(StdoutOf(records, 1));
	EXPECT_NE(body.find("GET x=1 2\n"), std::string::npos) << body;
	EXPECT_NE(body.find("GET y=1+2\n"), std::string::npos) << body;
	// PARAMS keep CONTENT_TYPE (empty when not sent) and lose QUERY_STRING.
	EXPECT_NE(body.find("PARAM CONTENT_TYPE=\n"), std::string::npos) << body;
	EXPECT_EQ(body.find("QUERY_STRING"), std::string::npos) << body;
}

TEST_F(FcgiPort, EndRequestFollowsTheOutputWithStatusZero)
{
	auto records = Exchange(Request(0x0203, "a=echo"), 0x0203);
	ASSERT_GE(records.size(), 4u);
	const size_t n = records.size();
	EXPECT_EQ(records[n - 3].type, kStdout);
	EXPECT_EQ(records[n - 3].content, "");
	EXPECT_EQ(records[n - 2].type, kStderr);
	EXPECT_EQ(records[n - 2].content, "");
	EXPECT_EQ(records[n - 1].type, kEnd);
	EXPECT_EQ(records[n - 1].content, std::string(8, '\0'));
}

TEST_F(FcgiPort, MissingAndUnknownActionsGetTheirErrorTexts)
{
	auto missing = Exchange(Request(1, ""));
	EXPECT_EQ(StdoutOf(missing, 1), kHtml + "Error: Parameter 'action' not given.");
	EXPECT_TRUE(HasEndRequest(missing, 1));

	auto unknown = Exchange(Request(1, "a=foo"));
	EXPECT_EQ(StdoutOf(unknown, 1), kHtml + "Error: Unknown action [foo]");
	EXPECT_TRUE(HasEndRequest(unknown, 1));
	EXPECT_GE(CountLogLines("Error: Unknown action [foo]", LL_WARNING), 1);

	// The answer is text/html: a name from the client goes out escaped (GET
	// values have their single quotes doubled before).
	auto script = Exchange(Request(1, "a=%3Cscript%3Ealert(%22x%22)%26'%3C/script%3E"));
	EXPECT_EQ(StdoutOf(script, 1),
		kHtml + "Error: Unknown action [&lt;script&gt;alert(&quot;x&quot;)&amp;&#39;&#39;&lt;/script&gt;]");
	EXPECT_TRUE(HasEndRequest(script, 1));
}

TEST_F(FcgiPort, UrlEncodedBodyFillsPostBelowOneMebibyte)
{
	auto small = Exchange(Request(1, "a=echo", "p=hello+world&q=%41", 0, "application/x-www-form-urlencoded"));
	const std::string body = Body(StdoutOf(small, 1));
	EXPECT_NE(body.find("POST p=hello world\n"), std::string::npos) << body;
	EXPECT_NE(body.find("POST q=A\n"), std::string::npos) << body;

	// 1048575 bytes are parsed, 1048576 are not; the same when the body went
	// to a temporary file on its way (a spill size below them).
	for (size_t spill : {size_t(8) << 20, size_t(1000)})
	{
		FcgiLimits limits;
		limits.bodySpillBytes = spill;
		TheEnv().listener->SetLimits(limits);
		for (size_t total : {size_t(1048575), size_t(1048576)})
		{
			std::string form = "k=v&pad=";
			form += std::string(total - form.size(), 'x');
			auto records = Exchange(Request(1, "a=echo", form));
			const std::string text = Body(StdoutOf(records, 1));
			EXPECT_EQ(text.find("POST k=v\n") != std::string::npos, total < 1048576) << total << " spill " << spill;
		}
	}
	TheEnv().listener->SetLimits(FcgiLimits());
}

TEST_F(FcgiPort, MultipartPartsArriveAsFilesUnderTheirOwnNames)
{
	const std::string b = "----WendroB0undary";
	const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n" +
		"Content-Type: text/plain\r\n\r\nhello\r\n--" + b +
		"\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\nsecond\r\n--" + b + "--\r\n";
	auto records = Exchange(Request(1, "a=echo&files=f,g", body, 0, "Multipart/Form-Data; boundary=" + b));
	const std::string text = Body(StdoutOf(records, 1));
	EXPECT_NE(text.find("FILE f name=a.txt type= text/plain size=5 content=hello\n"), std::string::npos) << text;
	EXPECT_NE(text.find("FILE g name= type= size=6 content=second\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("POST "), std::string::npos) << text;
	// The files are released once the action has run, before the request ends.
	const POSTFILE_KEY key = PostFileKeyIn(text);
	ASSERT_GE(key, 0) << text;
	EXPECT_EQ(TheEnv().server->FindPostFile(key, "f").file, nullptr);
	EXPECT_EQ(TheEnv().server->FindPostFile(key, "g").file, nullptr);
}

// An upload is cut into its files as its records arrive: the delimiter may
// straddle records and the slices the port reads, and look-alikes of it in
// the content must stay content. The file holds exactly what was sent.
TEST_F(FcgiPort, LargeUploadInOddRecordsAndSendsArrivesWithItsCrc)
{
	const std::string b = "WendroB0undary";
	const std::string content = UploadWithLookAlikes(6 * 1024 * 1024 + 17, b);
	const std::string body = "preamble\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"r.bin\"\r\n" +
		"Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + b +
		"\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\nx\r\n--" + b + "--\r\nepilogue";
	std::string bytes = BeginRequest(1) +
		Params(1, {{"QUERY_STRING", "a=echo&files=f,g&crc=1"}, {"REQUEST_METHOD", "POST"},
					  {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
					  {"CONTENT_LENGTH", std::to_string(body.size())}}) +
		Params(1, {});
	// Record contents of odd sizes, some padded, end their records all over
	// the delimiter lines.
	const size_t sizes[] = {65535, 1, 777, 4093, 2, 30001, 13};
	for (size_t at = 0, k = 0; at < body.size(); ++k)
	{
		const size_t n = std::min(sizes[k % 7], body.size() - at);
		bytes += Record(fcgi_records::kStdin, 1, body.substr(at, n), static_cast<uint8_t>(k % 3 == 0 ? 5 : 0));
		at += n;
	}
	bytes += Stdin(1, "");
	RawFcgiConnection c(Port());
	const size_t sends[] = {1999, 1, 3001, 65543, 7};
	for (size_t at = 0, k = 0; at < bytes.size(); ++k)
	{
		const size_t n = std::min(sends[k % 5], bytes.size() - at);
		ASSERT_TRUE(c.Send(bytes.substr(at, n)));
		at += n;
	}
	const std::string text = Body(StdoutOf(c.ReadUntilEnd(1, 60000), 1));
	EXPECT_NE(text.find("FILE f name=r.bin type= application/octet-stream size=" + std::to_string(content.size()) +
				  " pattern=bad crc=" + Crc32Hex(content) + "\n"),
		std::string::npos)
		<< text;
	EXPECT_NE(text.find("FILE g name= type= size=1 content=x crc=" + Crc32Hex("x") + "\n"), std::string::npos) << text;
}

// An uploader that pauses mid-part leaves no block of its content in memory
// while it waits: what it sent is in the part's file by then, and the rest
// goes on behind it.
TEST_F(FcgiPort, UploadPausedMidPartHasItsContentSoFarInItsFile)
{
	TempFolder temp;
	TheEnv().server->SetTempDir(Utf8ToWide(temp.path()));
	const std::string first(40000, 'a');  // less than the part's write block
	const std::string rest(30000, 'b');
	const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"p.bin\"\r\n\r\n";
	const std::string tail = "\r\n--B--\r\n";
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(BeginRequest(1) +
		Params(1, {{"QUERY_STRING", "a=echo&files=f&crc=1"}, {"REQUEST_METHOD", "POST"},
					  {"CONTENT_TYPE", "multipart/form-data; boundary=B"},
					  {"CONTENT_LENGTH", std::to_string(head.size() + first.size() + rest.size() + tail.size())}}) +
		Params(1, {}) + Record(kStdin, 1, head + first)));
	auto partFileSize = [&]() -> int64_t {
		std::error_code error;
		for (const auto& entry : std::filesystem::directory_iterator(temp.path(), error))
		{
			if (entry.path().extension() == ".tmp")
				return static_cast<int64_t>(entry.file_size(error));
		}
		return -1;
	};
	EXPECT_TRUE(nettest::WaitUntil([&] { return partFileSize() == static_cast<int64_t>(first.size()); }))
		<< "the part's file holds " << partFileSize() << " bytes";
	ASSERT_TRUE(c.Send(Stdin(1, rest + tail)));
	const std::string text = Body(StdoutOf(c.ReadUntilEnd(1, kHangMs), 1));
	EXPECT_NE(text.find("size=" + std::to_string(first.size() + rest.size()) + " pattern=bad crc=" +
				  Crc32Hex(first + rest) + "\n"),
		std::string::npos)
		<< text;
	TheEnv().server->SetTempDir(u"");
}

TEST_F(FcgiPort, FieldSentTwiceKeepsItsLastPartAndLeavesOnlyItsFile)
{
	TempFolder temp;
	TheEnv().server->SetTempDir(Utf8ToWide(temp.path()));
	const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
		"Content-Type: text/plain\r\n\r\nfirst\r\n"
		"--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.png\"\r\n"
		"Content-Type: image/png\r\n\r\nsecond\r\n--B--\r\n";
	auto records = Exchange(Request(1, "a=echo&files=f", body, 0, "multipart/form-data; boundary=B"));
	const std::string text = Body(StdoutOf(records, 1));
	EXPECT_NE(text.find("FILE f name=b.png type= image/png size=6 content=second\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("first"), std::string::npos) << text;
	// The action removed its upload; the replaced part never got a file.
	EXPECT_EQ(ListFolder(temp.path()), std::vector<std::string>{});
	TheEnv().server->SetTempDir(u"");
}

// An action reaches an upload only through FindPostFile and its file, so the
// uploads of fields it never asks for cannot be its own: they are gone after
// the answer, whatever the client sent. What it asked for and kept stays.
TEST_F(FcgiPort, UploadsOfFieldsTheActionNeverAskedForAreRemoved)
{
	TempFolder temp;
	TheEnv().server->SetTempDir(Utf8ToWide(temp.path()));
	std::string body;
	for (const char* field : {"f", "other", "more"})
		body += std::string("--B\r\nContent-Disposition: form-data; name=\"") + field + "\"; filename=\"" + field +
			".bin\"\r\n\r\ncontent of " + field + "\r\n";
	body += "--B--\r\n";
	const struct
	{
		const char* query;
		std::vector<std::string> left;  // contents of the files left
	} cases[] = {
		{"a=echo", {}},
		{"a=echo&files=f", {}},
		{"a=echo&files=f&keep=1", {"content of f"}},
		{"a=echo&files=f,more&keep=1", {"content of f", "content of more"}},
		{"a=nope", {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.query);
		auto records = Exchange(Request(1, c.query, body, 0, "multipart/form-data; boundary=B"));
		ASSERT_TRUE(HasEndRequest(records, 1));
		std::vector<std::string> left;
		for (const std::string& name : ListFolder(temp.path()))
		{
			left.push_back(ReadFileText(temp.File(name)));
			::unlink(temp.File(name).c_str());
		}
		std::sort(left.begin(), left.end());
		EXPECT_EQ(c.left, left);
	}
	TheEnv().server->SetTempDir(u"");
}

// An upload that could not be stored is not one that was never sent: the
// request is answered 500 saying so, its action does not run, and the parts
// stored before the one lost are gone with it. Whether the body's records
// come after its parameters (cut into parts as it arrives) or before their
// end (cut once it is whole).
TEST_F(FcgiPort, UploadThatCouldNotBeStoredIsRefusedWithoutRunningTheAction)
{
	const std::string refusal = "Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\n"
		"Error: Uploaded file could not be stored.";
	const auto part = [](const std::string& field, const std::string& content) {
		return "--B\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + field + ".bin\"\r\n\r\n" +
			content + "\r\n";
	};
	const std::string small = part("f", "hello") + "--B--\r\n";
	// The first part fits on the small disk, the second does not.
	const std::string large = part("f", "hello") + part("g", std::string(512 * 1024, 'g')) + "--B--\r\n";
	const std::vector<std::pair<std::string, std::string>> params = {{"QUERY_STRING", "a=echo&files=f,g"},
		{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "multipart/form-data; boundary=B"}};
	auto send = [&](const std::string& body, bool bodyFirst) {
		return Exchange(bodyFirst
				? BeginRequest(1) + Params(1, params) + Stdin(1, body) + Params(1, {})
				: BeginRequest(1) + Params(1, params) + Params(1, {}) + Stdin(1, body));
	};
	for (const bool bodyFirst : {false, true})
	{
		SCOPED_TRACE(bodyFirst ? "body before the parameters' end" : "body after the parameters");
		// No file can be made where the temporary folder should be.
		TempFolder temp;
		TheEnv().server->SetTempDir(Utf8ToWide(temp.Write("file", "x") + "/tmp"));
		const auto records = send(small, bodyFirst);
		TheEnv().server->SetTempDir(u"");
		EXPECT_TRUE(HasEndRequest(records, 1));
		EXPECT_EQ(StdoutOf(records, 1), refusal);
	}
	// With a folder again, the same upload reaches its action.
	const std::string text = Body(StdoutOf(send(small, false), 1));
	EXPECT_NE(text.find("FILE f name=f.bin type= size=5 content=hello\n"), std::string::npos) << text;

	SmallDisk disk(256 * 1024);
	SKIP_WITHOUT_SMALL_DISK(disk);
	TheEnv().server->SetTempDir(Utf8ToWide(disk.File("")));
	for (const bool bodyFirst : {false, true})
	{
		SCOPED_TRACE(bodyFirst ? "body before the parameters' end" : "body after the parameters");
		const auto records = send(large, bodyFirst);
		EXPECT_TRUE(HasEndRequest(records, 1));
		EXPECT_EQ(StdoutOf(records, 1), refusal);
		EXPECT_EQ(ListFolder(disk.File("")), std::vector<std::string>{}) << "room for the first part only";
	}
	disk.Fill("filler");
	for (const bool bodyFirst : {false, true})
	{
		SCOPED_TRACE(bodyFirst ? "body before the parameters' end" : "body after the parameters");
		const auto records = send(small, bodyFirst);
		EXPECT_TRUE(HasEndRequest(records, 1));
		EXPECT_EQ(StdoutOf(records, 1), refusal);
		EXPECT_EQ(ListFolder(disk.File("")), std::vector<std::string>{"filler"}) << "a full disk";
	}
	TheEnv().server->SetTempDir(u"");
}

// The Content-Type of an upload as HTTP libraries send it: the boundary
// quoted or not, other parameters after it, names in any case.
TEST_F(FcgiPort, BoundaryIsReadAsLibrariesSendIt)
{
	const std::string body = "--q1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n"
		"hello\r\n--q1--\r\n";
	for (const char* contentType : {"multipart/form-data; boundary=q1", "multipart/form-data; boundary=\"q1\"",
			 "multipart/form-data; boundary=q1; charset=UTF-8", "multipart/form-data; boundary=\"q1\"; charset=UTF-8",
			 "multipart/form-data; charset=UTF-8; boundary=q1", "Multipart/Form-Data; BOUNDARY=q1"})
	{
		SCOPED_TRACE(contentType);
		auto records = Exchange(Request(1, "a=echo&files=f", body, 0, contentType));
		ASSERT_TRUE(HasEndRequest(records, 1));
		const std::string text = Body(StdoutOf(records, 1));
		EXPECT_GE(PostFileKeyIn(text), 0) << text;
		EXPECT_NE(text.find("FILE f name=a.txt type= size=5 content=hello\n"), std::string::npos) << text;
	}
	// The boundary keeps its case: another case is another delimiter.
	auto records = Exchange(Request(1, "a=echo&files=f", body, 0, "multipart/form-data; boundary=Q1"));
	EXPECT_NE(Body(StdoutOf(records, 1)).find("FILE f missing\n"), std::string::npos);
}

// "x y", registered only in the group "g".
class GroupedAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"x y"; }
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override { TheServer()->Write(tid, std::string("grouped")); }
};

TEST_F(FcgiPort, ActionNameTakesPlusAsBlankAndItsGroupFromC)
{
	static const bool registered = [] {
		TheEnv().server->SetActionGroup(u"g");
		TheEnv().server->RegisterAction(new GroupedAction);
		TheEnv().server->ResetActionGroup();
		return true;
	}();
	(void)registered;
	const struct
	{
		const char* query;
		const char* answer;
	} cases[] = {
		{"a=x+y&c=g", "grouped"},
		{"c=g&a=x%20y", "grouped"},
		{"a=x+y", "Error: Unknown action [x y]"},
		{"a=x+y&c=h", "Error: Unknown action [x y]"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Body(StdoutOf(Exchange(Request(1, c.query)), 1)), c.answer) << c.query;
}

// The one connection open is given back, waiting for its next request: its
// worker has kept it after its answer. A close would have come instead; a
// short look at the socket afterwards only confirms what is decided.
bool KeptAfterItsAnswer()
{
	CFCGIListener& listener = *TheEnv().listener;
	return nettest::WaitUntil([&] { return listener.ClientCount() == 1 && listener.NextDeadline() != INT64_MAX; }, kHangMs);
}

TEST_F(FcgiPort, KeepFlagKeepsTheConnectionAndItsAbsenceClosesIt)
{
	RawFcgiConnection kept(Port());
	for (uint16_t id = 1; id <= 3; ++id)
	{
		ASSERT_TRUE(kept.Send(Request(id, "a=echo", "", 1)));
		auto records = kept.ReadUntilEnd(id, kHangMs);
		ASSERT_TRUE(HasEndRequest(records, id)) << id;
	}
	ASSERT_TRUE(KeptAfterItsAnswer());
	EXPECT_FALSE(kept.WaitClosed(100));
	EXPECT_EQ(TotalClients(), 1u);

	RawFcgiConnection closed(Port());
	ASSERT_TRUE(closed.Send(Request(1, "a=echo", "", 0)));
	EXPECT_TRUE(HasEndRequest(closed.ReadUntilEnd(1, kHangMs), 1));
	EXPECT_TRUE(closed.WaitClosed(kHangMs));
	kept.Close();
	EXPECT_TRUE(WaitForClients(0));
}

TEST_F(FcgiPort, GivenBackConnectionIsWatchedAgainAtOnce)
{
	// An idle connection keeps the watching thread in its wait for the
	// sockets; a give-back must wake it, or each next request waits that out.
	// Every request of the kept connection is answered; how fast is
	// bench/fcgi_bench.sh's figure.
	RawFcgiConnection idle(Port());
	ASSERT_TRUE(WaitForClients(1));
	RawFcgiConnection c(Port());
	const int n = 100;
	for (uint16_t id = 1; id <= n; ++id)
	{
		ASSERT_TRUE(c.Send(Request(id, "a=echo", "", 1)));
		ASSERT_TRUE(HasEndRequest(c.ReadUntilEnd(id, 30000), id)) << "request " << id;
	}
}

// "gate": answers "opened" once the test opens the gate (at most 5 s).
class GateAction : public IActionHandler
{
public:
	explicit GateAction(std::shared_future<void> gate) : gate_(std::move(gate)) {}
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"gate"; }
	// Actions begun in this process, so that a test knows its requests wait at the gate.
	static std::atomic<int>& Entered()
	{
		static std::atomic<int> entered{0};
		return entered;
	}
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		++Entered();
		gate_.wait_for(std::chrono::seconds(5));
		TheServer()->Write(tid, std::string("opened"));
	}

private:
	std::shared_future<void> gate_;
};

TEST_F(FcgiPort, RequestThatArrivedWhileTheConnectionWasBusyIsServedOnItsGiveBack)
{
	// The next request is already in the socket when the worker gives the
	// connection back: nothing more arrives to report it, so only arming the
	// connection again can get it served, on one connection and on several.
	std::promise<void> open;
	static std::shared_future<void> gate;
	gate = open.get_future().share();
	static const bool registered = [] {
		TheEnv().server->RegisterAction(new GateAction(gate));
		return true;
	}();
	(void)registered;

	const int kConnections = 3;
	const int enteredBefore = GateAction::Entered();
	std::vector<std::unique_ptr<RawFcgiConnection>> peers;
	for (int i = 0; i < kConnections; ++i)
	{
		peers.push_back(std::make_unique<RawFcgiConnection>(Port()));
		ASSERT_TRUE(peers.back()->Send(Request(1, "a=gate", "", 1)));
	}
	// Each first request is held in its action (three of the five workers),
	// so the second one waits in the socket of a busy connection (a loopback
	// send is in the peer's socket when it returns).
	ASSERT_TRUE(nettest::WaitUntil([&] { return GateAction::Entered() >= enteredBefore + kConnections; }, 30000));
	for (auto& peer : peers)
		ASSERT_TRUE(peer->Send(Request(2, "a=echo&n=2", "", 1)));
	open.set_value();
	for (auto& peer : peers)
	{
		auto records = peer->ReadUntilEnd(2, kHangMs);
		EXPECT_EQ(Body(StdoutOf(records, 1)), "opened");
		ASSERT_TRUE(HasEndRequest(records, 2));
		EXPECT_NE(Body(StdoutOf(records, 2)).find("GET n=2\n"), std::string::npos);
	}
	EXPECT_EQ(TotalClients(), static_cast<size_t>(kConnections));
}

TEST_F(FcgiPort, BodyArrivingOverManyReceivesIsHandledAfterItsEnd)
{
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(BeginRequest(1) + Params(1, {{"QUERY_STRING", "a=echo&files=f"},
												 {"CONTENT_TYPE", "multipart/form-data; boundary=XX"}}) +
		Params(1, {})));
	const std::string content = Pattern(300000);
	const std::string body = "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"p.bin\"\r\n\r\n" + content +
		"\r\n--XX--\r\n";
	// Records cut at odd places and sent in several bursts.
	const std::string stdinRecords = Stdin(1, body);
	const size_t last = stdinRecords.size() - 8;  // the empty STDIN record
	for (size_t i = 0; i < last; i += 70001)
	{
		ASSERT_TRUE(c.Send(stdinRecords.substr(i, std::min<size_t>(70001, last - i))));
		EXPECT_TRUE(c.ReadFor(5).empty());
	}
	ASSERT_TRUE(c.Send(stdinRecords.substr(last)));
	const std::string text = Body(StdoutOf(c.ReadUntilEnd(1, kHangMs), 1));
	EXPECT_NE(text.find("FILE f name=p.bin type= size=300000 pattern=ok"), std::string::npos) << text;
}

TEST_F(FcgiPort, LargeOutputArrivesWhole)
{
	auto records = Exchange(Request(1, "a=big&n=300000"));
	EXPECT_EQ(Body(StdoutOf(records, 1)), Pattern(300000));
}

// Peers that make the host write log lines: a few lines each, however long
// they go on.
TEST_F(FcgiPort, PeersThatGoAwayMidAnswerLogOneLineEach)
{
	const int sendingBefore = CountLogLines("Sending data failed", LL_INFO);
	const int callbackBefore = CountLogLines("Send failed in OutputCallback", LL_INFO);
	const int kPeers = 4;
	std::vector<std::thread> peers;
	for (int p = 0; p < kPeers; ++p)
	{
		peers.emplace_back([] {
			// 64 MiB in writes of 16 KiB, written on after they fail; 1 MB
			// read, then gone.
			const int socket = nettest::ConnectTo(nettest::Loopback(), Port());
			ASSERT_NE(socket, platform::kInvalidSocket);
			ASSERT_TRUE(nettest::SendAll(socket, Request(1, "a=pieces&n=67108864&piece=16384&on=1")));
			EXPECT_GE(nettest::ReceiveFor(socket, 1000000, 10000).size(), 1000000u);
			platform::CloseSocket(socket);
		});
	}
	for (std::thread& t : peers)
		t.join();
	// The actions end once their writes fail.
	ASSERT_TRUE(WaitForClients(0, 60000));
	EXPECT_EQ(CountLogLines("Sending data failed", LL_INFO), sendingBefore + kPeers);
	EXPECT_LE(CountLogLines("Send failed in OutputCallback", LL_INFO), callbackBefore + kPeers);
}

TEST_F(FcgiPort, RecordsForUnknownIdsAreToldOncePerKind)
{
	const int before = CountLogLines("for non-existing id", LL_ERROR);
	RawFcgiConnection c(Port());
	std::string flood;
	for (int i = 0; i < 20000; ++i)
		flood += Record(kStdin, static_cast<uint16_t>(100 + i % 1000), "") + Record(kAbort, 7, "");
	ASSERT_TRUE(c.Send(flood + Request(1, "a=echo", "", 1)));
	EXPECT_TRUE(HasEndRequest(c.ReadUntilEnd(1, kHangMs), 1));
	EXPECT_EQ(CountLogLines("FCGIProtocolDriver received STDIN for non-existing id 100. Ignoring.", LL_ERROR), 1);
	EXPECT_EQ(CountLogLines("for non-existing id", LL_ERROR), before + 2);
}

TEST_F(FcgiPort, OutputAroundThePieceSizeKeepsItsRecordsAndTheirOrder)
{
	// The pending output leaves in pieces of 8192 bytes, the last piece
	// together with the end of the request.
	const size_t piece = 8192;
	for (size_t total : {kHtml.size(), kHtml.size() + 1, piece - 1, piece, piece + 1, 3 * piece, 3 * piece + 7})
	{
		const size_t n = total - kHtml.size();
		auto records = Exchange(Request(7, "a=big&n=" + std::to_string(n)), 7);
		std::vector<size_t> expected;
		for (size_t done = 0; done < total; done += piece)
			expected.push_back(std::min(piece, total - done));
		ASSERT_EQ(records.size(), expected.size() + 3) << "total " << total;
		std::string text;
		for (size_t i = 0; i < expected.size(); ++i)
		{
			EXPECT_EQ(records[i].type, kStdout) << "total " << total << " record " << i;
			EXPECT_EQ(records[i].content.size(), expected[i]) << "total " << total << " record " << i;
			text += records[i].content;
		}
		EXPECT_EQ(text, kHtml + Pattern(n)) << "total " << total;
		const size_t m = records.size();
		EXPECT_EQ(records[m - 3].type, kStdout);
		EXPECT_EQ(records[m - 3].content, "");
		EXPECT_EQ(records[m - 2].type, kStderr);
		EXPECT_EQ(records[m - 1].type, kEnd);
		EXPECT_EQ(records[m - 1].content, std::string(8, '\0'));
		for (const FcgiRecord& r : records)
			EXPECT_EQ(r.id, 7) << "total " << total;
	}
}

TEST_F(FcgiPort, GetValuesAndUnreadRecordTypesAreAnsweredOverTheSocket)
{
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(Record(9, 0, Pair("FCGI_MAX_REQS", "") + Pair("FCGI_MPXS_CONNS", "")) + Record(8, 1, "x")));
	std::vector<FcgiRecord> got;
	for (int i = 0; i < 100 && got.size() < 2; ++i)
		for (FcgiRecord& r : c.ReadFor(20))
			got.push_back(r);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].type, 10);
	EXPECT_EQ(got[0].id, 0);
	EXPECT_EQ(got[0].content, Pair("FCGI_MAX_REQS", std::to_string(FcgiLimits().maxRequestsPerConnection)) +
			Pair("FCGI_MPXS_CONNS", "1"));
	EXPECT_EQ(got[1].type, 11);
	EXPECT_EQ(got[1].content, std::string("\x08\0\0\0\0\0\0\0", 8));
	// The connection goes on.
	ASSERT_TRUE(c.Send(Request(1, "a=echo", "", 1)));
	EXPECT_TRUE(HasEndRequest(c.ReadUntilEnd(1, kHangMs), 1));
}

// A peer that breaks the protocol is told in the log and closed: it would
// otherwise wait for answers that never come.
TEST_F(FcgiPort, BeginRequestForAnOpenIdOrIdZeroClosesTheConnectionWithItsLine)
{
	const struct
	{
		const char* name;
		std::string bytes;
		std::string logged;
	} cases[] = {
		{"an id in use", BeginRequest(1, 1, 1) + Params(1, {{"QUERY_STRING", "a=echo"}}) + BeginRequest(1, 1, 1),
			"Caught exception while processing request #1: FCGIProtocolDriver received duplicate BEGIN_REQUEST id 1."},
		{"the management id", Request(0, "a=echo", "", 1),
			"Caught exception while processing request #0: FCGIProtocolDriver received BEGIN_REQUEST for the "
			"management id 0."},
	};
	for (const auto& k : cases)
	{
		SCOPED_TRACE(k.name);
		const int before = CountLogLines(k.logged, LL_ERROR);
		RawFcgiConnection c(Port());
		ASSERT_TRUE(c.Send(k.bytes));
		EXPECT_TRUE(c.WaitClosed(kHangMs));
		EXPECT_TRUE(c.ReadFor(0).empty());
		EXPECT_TRUE(WaitForClients(0));
		EXPECT_EQ(CountLogLines(k.logged, LL_ERROR), before + 1);
	}
}

TEST_F(FcgiPort, VersionTwoClosesTheConnectionWithoutAnswer)
{
	RawFcgiConnection c(Port());
	std::string bytes = Request(1, "a=echo", "", 1);
	bytes += std::string("\x02\x01\x00\x02\x00\x00\x00\x00", 8);
	ASSERT_TRUE(c.Send(bytes));
	EXPECT_TRUE(c.WaitClosed(kHangMs));
	EXPECT_FALSE(HasEndRequest(c.ReadFor(0), 1));
	EXPECT_TRUE(WaitForClients(0));
}

// The END_REQUEST record of id in these records; empty content without one.
std::string EndRequestOf(const std::vector<FcgiRecord>& records, uint16_t id)
{
	for (const FcgiRecord& r : records)
		if (r.type == kEnd && r.id == id)
			return r.content;
	return std::string();
}

const std::string kRequestComplete(8, '\0');
const std::string kUnknownRole("\0\0\0\0\x03\0\0\0", 8);

TEST_F(FcgiPort, OtherRolesAreAnsweredWithUnknownRoleAndTheConnectionGoesOn)
{
	const int logged = CountLogLines("Role ist not Responder", LL_ERROR);
	RawFcgiConnection c(Port());
	// An authorizer and a filter, each with a body the host does not read.
	uint16_t id = 1;
	for (uint16_t role : {uint16_t(2), uint16_t(3)})
	{
		SCOPED_TRACE(role);
		ASSERT_TRUE(c.Send(BeginRequest(id, role, 1) + Params(id, {{"QUERY_STRING", "a=echo"}}) + Params(id, {}) +
			Stdin(id, "a body for role " + std::to_string(role))));
		auto records = c.ReadUntilEnd(id, kHangMs);
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(EndRequestOf(records, id), kUnknownRole);
		++id;
	}
	// The body may also follow the answer: it is dropped and the connection
	// stays usable.
	ASSERT_TRUE(c.Send(BeginRequest(id, 2, 1) + Params(id, {}) + Params(id, {})));
	EXPECT_EQ(EndRequestOf(c.ReadUntilEnd(id, kHangMs), id), kUnknownRole);
	ASSERT_TRUE(c.Send(Stdin(id, "late body") + Request(id, "a=echo&x=after", "", 1)));
	auto records = c.ReadUntilEnd(id, kHangMs);
	EXPECT_NE(Body(StdoutOf(records, id)).find("GET x=after\n"), std::string::npos);
	EXPECT_EQ(EndRequestOf(records, id), kRequestComplete);
	ASSERT_TRUE(KeptAfterItsAnswer());
	EXPECT_FALSE(c.WaitClosed(50));
	EXPECT_EQ(CountLogLines("Role ist not Responder", LL_ERROR), logged + 3);
}

TEST_F(FcgiPort, AbortBeforeTheActionIsAnsweredAndTheIdIsFreeAtOnce)
{
	const struct
	{
		const char* name;
		std::string before;  // sent, and read by the host, before the abort
	} cases[] = {
		{"parameters arriving", BeginRequest(3, 1, 1) + Params(3, {{"QUERY_STRING", "a=echo&x=never"}})},
		{"taken, body arriving",
			BeginRequest(3, 1, 1) + Params(3, {{"QUERY_STRING", "a=echo&x=never"}}) + Params(3, {}) + Record(kStdin, 3, "part")},
	};
	CFCGIListener& listener = *TheEnv().listener;
	RawFcgiConnection c(Port());
	for (const auto& k : cases)
	{
		SCOPED_TRACE(k.name);
		const uint64_t fed = listener.BytesFed();
		ASSERT_TRUE(c.Send(k.before));
		ASSERT_TRUE(nettest::WaitUntil([&] { return listener.BytesFed() >= fed + k.before.size(); }, kHangMs));
		// Read and acted on: nothing is answered before the request is whole.
		EXPECT_TRUE(c.ReadFor(30).empty());
		ASSERT_TRUE(c.Send(Record(kAbort, 3, "")));
		auto records = c.ReadUntilEnd(3, kHangMs);
		ASSERT_EQ(records.size(), 3u);
		EXPECT_EQ(StdoutOf(records, 3), "");
		EXPECT_EQ(EndRequestOf(records, 3), kRequestComplete);
		// The same id at once, on the same connection.
		ASSERT_TRUE(c.Send(Request(3, "a=echo&x=again", "", 1)));
		records = c.ReadUntilEnd(3, kHangMs);
		const std::string body = Body(StdoutOf(records, 3));
		EXPECT_NE(body.find("GET x=again\n"), std::string::npos) << body;
		EXPECT_EQ(body.find("never"), std::string::npos) << body;
		EXPECT_TRUE(HasEndRequest(records, 3));
	}
	// A whole request and its abort in one packet: the action never runs.
	ASSERT_TRUE(c.Send(Request(4, "a=echo&x=aborted", "", 1) + Record(kAbort, 4, "")));
	auto records = c.ReadUntilEnd(4, kHangMs);
	EXPECT_EQ(StdoutOf(records, 4), "");
	EXPECT_EQ(EndRequestOf(records, 4), kRequestComplete);
	ASSERT_TRUE(KeptAfterItsAnswer());
	EXPECT_FALSE(c.WaitClosed(50));
}

// The next request of a connection waits until the answer before it is out,
// but its records are read meanwhile: its abort ends it at once, without its
// action.
TEST_F(FcgiPort, AbortOfARequestQueuedBehindAPendingAnswerEndsItWithoutItsAction)
{
	const int abortedBefore = CountLogLines("FastCGI request was aborted", LL_INFO);
	const int ignoredBefore = CountLogLines("ABORT_REQUEST for non-existing id", LL_ERROR);
	CFCGIListener& listener = *TheEnv().listener;
	RawFcgiConnection c(Port());
	// 8 MiB that the peer reads only later, then a request of 3 s, both read
	// by the host; then the abort of the second.
	const std::string requests = Request(1, "a=big&n=8388608", "", 1) + Request(2, "a=sleep&ms=3000", "", 1);
	const std::string abort = Record(kAbort, 2, "");
	const uint64_t fed = listener.BytesFed();
	ASSERT_TRUE(c.Send(requests));
	ASSERT_TRUE(nettest::WaitUntil([&] { return listener.BytesFed() >= fed + requests.size(); }, kHangMs))
		<< "the request behind the answer was not read";
	ASSERT_TRUE(c.Send(abort));
	// The abort has reached the host before the peer reads: it waits in the
	// socket of the connection given back with its answer waiting, which reads
	// it once the answer has room to go (or has been read already).
	ASSERT_TRUE(nettest::WaitUntil(
		[&] { return listener.WaitingWithBytes() == 1 || listener.BytesFed() >= fed + requests.size() + abort.size(); },
		kHangMs))
		<< "the abort did not reach the host";
	std::vector<FcgiRecord> records;
	for (int i = 0; i < 400 && !(HasEndRequest(records, 1) && HasEndRequest(records, 2)); ++i)
		for (FcgiRecord& r : c.ReadFor(50))
			records.push_back(r);
	ASSERT_TRUE(HasEndRequest(records, 1));
	EXPECT_EQ(Body(StdoutOf(records, 1)).size(), 8388608u);
	ASSERT_TRUE(HasEndRequest(records, 2));
	EXPECT_EQ(StdoutOf(records, 2), "");
	EXPECT_EQ(EndRequestOf(records, 2), kRequestComplete);
	EXPECT_EQ(CountLogLines("FastCGI request was aborted", LL_INFO), abortedBefore + 1);
	EXPECT_EQ(CountLogLines("ABORT_REQUEST for non-existing id", LL_ERROR), ignoredBefore);
	// The connection goes on.
	ASSERT_TRUE(c.Send(Request(3, "a=echo&x=after", "", 1)));
	EXPECT_NE(Body(StdoutOf(c.ReadUntilEnd(3, kHangMs), 3)).find("GET x=after\n"), std::string::npos);
}

// A body record's content is read in one go up to its record's end: the
// records right behind it, of other requests sharing the connection, are
// still read as records. Two uploads interleaved, a whole request and the
// abort of one upload land straight behind body content, and all arrive in
// one send that the port reads in many receives.
TEST_F(FcgiPort, RecordsRightBehindBodyContentOfInterleavedUploadsAreReadAsRecords)
{
	const std::string b = "WendroB0undary";
	const auto upload = [&](uint16_t id, size_t n) {
		const std::string content = UploadWithLookAlikes(n, b);
		const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"u.bin\"\r\n\r\n" +
			content + "\r\n--" + b + "--\r\n";
		const std::string head = BeginRequest(id, 1, 1) +
			Params(id, {{"QUERY_STRING", "a=echo&files=f&crc=1"}, {"REQUEST_METHOD", "POST"},
						   {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
						   {"CONTENT_LENGTH", std::to_string(body.size())}}) +
			Params(id, {});
		return std::make_pair(head, std::make_pair(body, content));
	};
	const auto kept = upload(1, 900 * 1024 + 5);
	const auto aborted = upload(2, 700 * 1024);
	const std::string& keptBody = kept.second.first;
	const std::string& abortedBody = aborted.second.first;
	std::string bytes = kept.first + aborted.first;
	const size_t sizes[] = {65535, 40001, 3, 12345, 65000};
	size_t at1 = 0, at2 = 0;
	for (size_t k = 0; at1 < keptBody.size(); ++k)
	{
		const size_t n = std::min(sizes[k % 5], keptBody.size() - at1);
		bytes += Record(kStdin, 1, keptBody.substr(at1, n), static_cast<uint8_t>(k % 2 == 0 ? 3 : 0));
		at1 += n;
		if (k == 4)
			bytes += Request(5, "a=echo&x=between", "", 1);
		if (k == 9)
			bytes += Record(kAbort, 2, "");
		if (at2 < abortedBody.size())
		{
			const size_t m = std::min(sizes[(k + 2) % 5], abortedBody.size() - at2);
			bytes += Record(kStdin, 2, abortedBody.substr(at2, m));
			at2 += m;
		}
	}
	bytes += Stdin(1, "") + Stdin(2, "");
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(bytes));
	std::vector<FcgiRecord> records;
	for (int i = 0; i < 1200 && !(HasEndRequest(records, 1) && HasEndRequest(records, 2) && HasEndRequest(records, 5)); ++i)
		for (FcgiRecord& r : c.ReadFor(50))
			records.push_back(r);
	ASSERT_TRUE(HasEndRequest(records, 1));
	const std::string& content = kept.second.second;
	const std::string text = Body(StdoutOf(records, 1));
	EXPECT_NE(text.find("FILE f name=u.bin type= size=" + std::to_string(content.size()) + " pattern=bad crc=" +
				  Crc32Hex(content) + "\n"),
		std::string::npos)
		<< text;
	ASSERT_TRUE(HasEndRequest(records, 5));
	EXPECT_NE(Body(StdoutOf(records, 5)).find("GET x=between\n"), std::string::npos);
	ASSERT_TRUE(HasEndRequest(records, 2));
	EXPECT_EQ(StdoutOf(records, 2), "");
	EXPECT_EQ(EndRequestOf(records, 2), kRequestComplete);
	// The connection goes on.
	ASSERT_TRUE(c.Send(Request(3, "a=echo&x=after", "", 1)));
	EXPECT_NE(Body(StdoutOf(c.ReadUntilEnd(3, kHangMs), 3)).find("GET x=after\n"), std::string::npos);
}

// PARAMS are one stream: a pair may continue in the next record.
TEST_F(FcgiPort, ParamsSplitAtEveryByteAcrossTwoRecordsAreAnsweredAlike)
{
	const struct
	{
		const char* name;
		std::vector<std::pair<std::string, std::string>> pairs;
		std::vector<std::string> lines;  // in the echo
	} cases[] = {
		{"query only", {{"QUERY_STRING", "a=echo&x=1"}}, {"GET x=1\n"}},
		{"empty value, then a long one",
			{{"EMPTY", ""}, {"HTTP_X", std::string(200, 'h')}, {"QUERY_STRING", "a=echo&y=2"}},
			{"PARAM EMPTY=\n", "PARAM HTTP_X=" + std::string(200, 'h') + "\n", "GET y=2\n"}},
	};
	RawFcgiConnection c(Port());
	uint16_t id = 0;
	for (const auto& k : cases)
	{
		std::string content;
		for (const auto& p : k.pairs)
			content += Pair(p.first, p.second);
		for (size_t cut = 1; cut < content.size(); ++cut)
		{
			SCOPED_TRACE(std::string(k.name) + ", cut at " + std::to_string(cut));
			id = static_cast<uint16_t>(id % 1000 + 1);
			ASSERT_TRUE(c.Send(BeginRequest(id, 1, 1) + Record(kParams, id, content.substr(0, cut)) +
				Record(kParams, id, content.substr(cut)) + Params(id, {}) + Stdin(id, "")));
			auto records = c.ReadUntilEnd(id, kHangMs);
			ASSERT_TRUE(HasEndRequest(records, id));
			const std::string body = Body(StdoutOf(records, id));
			for (const std::string& line : k.lines)
				EXPECT_NE(body.find(line), std::string::npos) << body;
		}
	}
}

TEST_F(FcgiPort, CookieOf20KbInRecordsOf8184BytesIsAnswered)
{
	const std::string cookie = "s=" + std::string(20 * 1024, 'c');
	const std::string content = Pair("QUERY_STRING", "a=echo") + Pair("HTTP_COOKIE", cookie) + Pair("REQUEST_METHOD", "GET");
	std::string bytes = BeginRequest(1, 1, 0);
	for (size_t at = 0; at < content.size(); at += 8184)
		bytes += Record(kParams, 1, content.substr(at, 8184));
	auto records = Exchange(bytes + Params(1, {}) + Stdin(1, ""));
	ASSERT_TRUE(HasEndRequest(records, 1));
	const std::string body = Body(StdoutOf(records, 1));
	EXPECT_NE(body.find("PARAM HTTP_COOKIE=" + cookie + "\n"), std::string::npos) << body.substr(0, 200);
	EXPECT_NE(body.find("PARAM REQUEST_METHOD=GET\n"), std::string::npos) << body.substr(0, 200);
}

// The bounds at their defaults: 1 MiB of parameters, 16 unfinished requests.
const size_t kMaxParams = FcgiLimits().maxParamsBytes;
const size_t kMaxRequests = FcgiLimits().maxRequestsPerConnection;

// PARAMS records of id holding one pair HTTP_X of `total` bytes in all.
std::string ParamsOfSize(uint16_t id, size_t total)
{
	const std::string name = "HTTP_X";
	const std::string value(total - name.size() - 5, 'p');  // a 1-byte and a 4-byte length
	const std::string content = Pair(name, value);
	std::string out;
	for (size_t at = 0; at < content.size(); at += 65535)
		out += Record(kParams, id, content.substr(at, 65535));
	return out;
}

// The end of the request of id after its parameters: the query, the end of
// PARAMS, an empty body.
std::string RestOf(uint16_t id)
{
	return Params(id, {{"QUERY_STRING", "a=echo&id=" + std::to_string(id)}}) + Params(id, {}) + Stdin(id, "");
}

TEST_F(FcgiPort, ConnectionsJustUnderTheParameterAndRequestBoundsAreServed)
{
	{
		// One request of the largest parameters (its query included).
		RawFcgiConnection c(Port());
		const std::string rest = RestOf(1);
		const size_t restParams = rest.size() - 3 * 8;  // the query pair's bytes
		ASSERT_TRUE(c.Send(BeginRequest(1, 1, 1) + ParamsOfSize(1, kMaxParams - restParams) + rest));
		auto records = c.ReadUntilEnd(1, kHangMs);
		ASSERT_TRUE(HasEndRequest(records, 1));
		EXPECT_NE(Body(StdoutOf(records, 1)).find("GET id=1\n"), std::string::npos);
	}
	{
		// As many unfinished requests as allowed, whose parameters together
		// come just under the bound; then each is completed and answered.
		RawFcgiConnection c(Port());
		const size_t each = kMaxParams / kMaxRequests - 100;
		CFCGIListener& listener = *TheEnv().listener;
		uint64_t sent = listener.BytesFed();
		for (uint16_t id = 1; id <= kMaxRequests; ++id)
		{
			const std::string bytes = BeginRequest(id, 1, 1) + ParamsOfSize(id, each);
			ASSERT_TRUE(c.Send(bytes));
			sent += bytes.size();
		}
		// All read and held: nothing is answered, nothing refused.
		ASSERT_TRUE(nettest::WaitUntil([&] { return listener.BytesFed() >= sent; }, kHangMs));
		EXPECT_TRUE(c.ReadFor(50).empty());
		for (uint16_t id = 1; id <= kMaxRequests; ++id)
		{
			ASSERT_TRUE(c.Send(RestOf(id)));
			auto records = c.ReadUntilEnd(id, kHangMs);
			ASSERT_TRUE(HasEndRequest(records, id)) << id;
			EXPECT_NE(Body(StdoutOf(records, id)).find("GET id=" + std::to_string(id) + "\n"), std::string::npos) << id;
		}
		ASSERT_TRUE(KeptAfterItsAnswer());
		EXPECT_FALSE(c.WaitClosed(50));
	}
}

// The web server of a request past a bound gets its answer: 431 and
// END_REQUEST once it has sent the request, then the close.
TEST_F(FcgiPort, ARequestPastABoundIsAnswered431ThenTheConnectionCloses)
{
	const std::string maxText = std::to_string(kMaxParams) + " bytes)";
	const uint16_t tooMany = static_cast<uint16_t>(kMaxRequests + 1);
	const struct
	{
		const char* name;
		std::function<std::string()> bytes;
		uint16_t refused;
		std::string logged;  // part of the log line
	} cases[] = {
		{"parameters of one request past fcgi_max_params_size",
			[] { return BeginRequest(1, 1, 1) + ParamsOfSize(1, kMaxParams + 1) + RestOf(1); }, 1,
			"FastCGI connection closed: parameters of request 1 exceed fcgi_max_params_size (" + maxText},
		{"one more unfinished request than fcgi_max_requests_per_connection",
			[] {
				const uint16_t last = static_cast<uint16_t>(kMaxRequests + 1);
				std::string b;
				for (uint16_t id = 1; id <= last; ++id)
					b += BeginRequest(id, 1, 1) + Params(id, {{"A", "1"}});
				return b + RestOf(last);
			},
			tooMany,
			"unfinished request than fcgi_max_requests_per_connection (" + std::to_string(kMaxRequests) + ") allows"},
		{"parameters of many unfinished requests together past fcgi_max_params_size",
			[] {
				std::string b;
				for (uint16_t id = 1; id <= 8; ++id)
					b += BeginRequest(id, 1, 1) + ParamsOfSize(id, kMaxParams / 8 + 1);
				return b + RestOf(8);
			},
			8, "unfinished requests together exceed fcgi_max_params_size (" + maxText},
	};
	for (const auto& k : cases)
	{
		SCOPED_TRACE(k.name);
		const int before = CountLogLines(k.logged, LL_WARNING);
		const int closedBefore = CountLogLines("FastCGI connection closed: ", test_support::kAnyLevel);
		RawFcgiConnection c(Port());
		ASSERT_TRUE(c.Send(k.bytes()));
		auto records = c.ReadUntilEnd(k.refused, kHangMs);
		EXPECT_EQ(StdoutOf(records, k.refused).find("Status: 431 Request Header Fields Too Large\r\n"), 0u);
		EXPECT_NE(StdoutOf(records, k.refused).find("Error: Request header fields too large."), std::string::npos);
		EXPECT_EQ(EndRequestOf(records, k.refused), kRequestComplete);
		EXPECT_TRUE(c.WaitClosed(kHangMs));
		EXPECT_TRUE(WaitForClients(0));
		EXPECT_EQ(CountLogLines(k.logged, LL_WARNING), before + 1);
		EXPECT_EQ(CountLogLines("FastCGI connection closed: ", test_support::kAnyLevel), closedBefore + 1);
	}
}


TEST_F(FcgiPort, ConnectionClosedByTheWebServerIsRemoved)
{
	{
		RawFcgiConnection c(Port());
		ASSERT_TRUE(c.Send(Request(1, "a=echo", "", 1)));
		ASSERT_TRUE(HasEndRequest(c.ReadUntilEnd(1, kHangMs), 1));
		ASSERT_TRUE(WaitForClients(1));
	}
	EXPECT_TRUE(WaitForClients(0));
}

TEST_F(FcgiPort, ElevenHundredConnectionsOpenAtOnceAreAllAnswered)
{
	ASSERT_GE(RaiseOpenFileLimit(), 2400);
	std::vector<std::unique_ptr<RawFcgiConnection>> open;
	for (int i = 0; i < 1100; ++i)
	{
		open.emplace_back(new RawFcgiConnection(Port()));
		ASSERT_TRUE(open.back()->connected()) << i;
	}
	ASSERT_TRUE(WaitForClients(1100, 10000));
	for (auto& c : open)
		ASSERT_TRUE(c->Send(Request(1, "a=echo&x=many", "", 0)));
	int answered = 0;
	for (auto& c : open)
		answered += HasEndRequest(c->ReadUntilEnd(1, kHangMs), 1) ? 1 : 0;
	EXPECT_EQ(answered, 1100);
	EXPECT_TRUE(WaitForClients(0, 10000));
}

// Bounds for the cases below, restored to the defaults when they end.
struct LimitsFor
{
	explicit LimitsFor(const FcgiLimits& limits) { TheEnv().listener->SetLimits(limits); }
	~LimitsFor() { TheEnv().listener->SetLimits(FcgiLimits()); }
};

// Waits until the listener has let go of its one connection with the
// deadline `at` of its clock: what was sent has been read and counted.
bool GivenBackWithDeadline(CFCGIListener& listener, int64_t at)
{
	return nettest::WaitUntil([&] { return listener.NextDeadline() == at; });
}

TEST_F(FcgiPort, BodyPacedWithinTheBodyTimeOutIsAnsweredLongAfterTheRequestTimeOut)
{
	FcgiLimits limits;
	limits.requestTimeoutMs = 1000;
	limits.bodyTimeoutMs = 1500;
	LimitsFor bounds(limits);
	CFCGIListener& listener = *TheEnv().listener;
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(BeginRequest(1, 1, 0) + Params(1, {{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "a=echo"}}) +
		Params(1, {}) + Record(kStdin, 1, "k=")));
	ASSERT_TRUE(GivenBackWithDeadline(listener, TheClock().NowMs() + 1500));
	// 14 pieces 250 ms apart: 3.5 s, each well within the body time-out.
	std::string body = "k=";
	const int64_t start = TheClock().NowMs();
	for (int i = 0; i < 14; ++i)
	{
		const std::string piece(100, static_cast<char>('a' + i));
		body += piece;
		TheClock().Advance(250);
		ASSERT_TRUE(c.Send(Record(kStdin, 1, piece))) << "piece " << i;
		ASSERT_TRUE(GivenBackWithDeadline(listener, TheClock().NowMs() + 1500)) << "piece " << i;
	}
	ASSERT_TRUE(c.Send(Record(kStdin, 1, "")));
	const auto records = c.ReadUntilEnd(1, kHangMs);
	EXPECT_GE(TheClock().NowMs() - start, 3000);
	EXPECT_TRUE(HasEndRequest(records, 1));
	EXPECT_NE(StdoutOf(records, 1).find("POST k=" + body.substr(2) + "\n"), std::string::npos) << StdoutOf(records, 1).substr(0, 300);
}

TEST_F(FcgiPort, StalledBodyOrHeaderIsClosedAfterItsOwnTimeOut)
{
	FcgiLimits limits;
	limits.requestTimeoutMs = 1000;
	limits.bodyTimeoutMs = 2500;
	LimitsFor bounds(limits);
	const std::string header = BeginRequest(1, 1, 0) + Params(1, {{"QUERY_STRING", "a=echo"}});
	struct Case
	{
		const char* what;
		std::string sent;
		int timeoutMs;  // the time-out that applies
		int leastMs;    // that time-out, less a margin
	} cases[] = {
		{"stalled header", header, 1000, 800},
		{"stalled body", header + Params(1, {}) + Record(kStdin, 1, "k=v"), 2500, 2300},
	};
	for (const Case& k : cases)
	{
		RawFcgiConnection c(Port());
		const int64_t start = TheClock().NowMs();
		ASSERT_TRUE(c.Send(k.sent)) << k.what;
		ASSERT_TRUE(GivenBackWithDeadline(*TheEnv().listener, start + k.timeoutMs)) << k.what;
		TheClock().Advance(k.leastMs);
		// The deadline thread has looked at the clock since it moved.
		const uint64_t waits = TheEnv().listener->DeadlineWaits();
		ASSERT_TRUE(nettest::WaitUntil([&] { return TheEnv().listener->DeadlineWaits() > waits; }, kHangMs)) << k.what;
		EXPECT_FALSE(c.WaitClosed(100)) << k.what << ": closed before its time-out";
		TheClock().Advance(k.timeoutMs - k.leastMs);
		EXPECT_TRUE(c.WaitClosed(kHangMs)) << k.what;
		EXPECT_GE(TheClock().NowMs() - start, k.leastMs) << k.what;
	}
}

// A body past the bound is read to its end, answered 413, and the connection
// kept as its request asked; one whose rest does not come is answered at its
// body time-out, one that trickles on at the refusal time-out, and closed.
TEST(FcgiRefusedBody, IsReadToItsEndThenAnsweredAndTheConnectionKeptAsAsked)
{
	TheEnv();
	const FcgiLimits saved = TheEnv().listener->Limits();
	FcgiLimits limits = saved;
	limits.maxBodyBytes = 100000;
	limits.bodyTimeoutMs = 1000;
	limits.refusalTimeoutMs = 2500;
	TheEnv().listener->SetLimits(limits);
	const std::string k413 = "Status: 413 Request Entity Too Large\r\n";
	{
		RawFcgiConnection c(Port());
		const std::string head = BeginRequest(1, 1, 1) + Params(1, {{"QUERY_STRING", "a=echo"}}) + Params(1, {});
		ASSERT_TRUE(c.Send(head + Record(kStdin, 1, std::string(60000, 'b')) + Record(kStdin, 1, std::string(60000, 'b'))));
		// Nothing before the end of the body.
		EXPECT_TRUE(c.ReadFor(200).empty());
		for (int i = 0; i < 40; ++i)
			ASSERT_TRUE(c.Send(Record(kStdin, 1, std::string(60000, 'c'))));
		ASSERT_TRUE(c.Send(Record(kStdin, 1, "")));
		auto records = c.ReadUntilEnd(1, kHangMs);
		EXPECT_EQ(StdoutOf(records, 1).find(k413), 0u);
		EXPECT_EQ(EndRequestOf(records, 1), kRequestComplete);
		// Kept, as asked, and in step.
		ASSERT_TRUE(c.Send(Request(2, "a=echo&x=next", "", 1)));
		records = c.ReadUntilEnd(2, kHangMs);
		EXPECT_NE(Body(StdoutOf(records, 2)).find("GET x=next\n"), std::string::npos);
		ASSERT_TRUE(KeptAfterItsAnswer());
		EXPECT_FALSE(c.WaitClosed(50));
	}
	// Its rest does not come: answered at the body time-out; it trickles on:
	// answered at the refusal time-out. Then closed. (A small bound, so that
	// the refusal comes with the first piece.)
	limits.maxBodyBytes = 10;
	TheEnv().listener->SetLimits(limits);
	for (bool trickle : {false, true})
	{
		SCOPED_TRACE(trickle);
		RawFcgiConnection c(Port());
		const int64_t start = TheClock().NowMs();
		ASSERT_TRUE(c.Send(BeginRequest(1, 1, 1) + Params(1, {{"QUERY_STRING", "a=echo"}}) + Params(1, {}) +
			Record(kStdin, 1, std::string(100, 'b'))));
		ASSERT_TRUE(GivenBackWithDeadline(*TheEnv().listener, start + limits.bodyTimeoutMs));
		std::vector<FcgiRecord> records;
		if (trickle)
		{
			// A piece every 500 ms: within the body time-out each time.
			for (int i = 0; i < 4; ++i)
			{
				TheClock().Advance(500);
				ASSERT_TRUE(c.Send(Record(kStdin, 1, "t")));
				const int64_t due = std::min(TheClock().NowMs() + limits.bodyTimeoutMs, start + limits.refusalTimeoutMs);
				ASSERT_TRUE(GivenBackWithDeadline(*TheEnv().listener, due)) << i;
				for (FcgiRecord& r : c.ReadFor(0))
					records.push_back(r);
			}
			EXPECT_TRUE(records.empty());
			TheClock().Advance(500);
		}
		else
		{
			TheClock().Advance(limits.bodyTimeoutMs - 100);
			EXPECT_TRUE(c.ReadFor(100).empty());
			TheClock().Advance(100);
		}
		for (FcgiRecord& r : c.ReadUntilEnd(1, kHangMs))
			records.push_back(r);
		EXPECT_EQ(StdoutOf(records, 1).find(k413), 0u);
		EXPECT_EQ(EndRequestOf(records, 1), kRequestComplete);
		EXPECT_TRUE(c.WaitClosed(kHangMs));
	}
	TheEnv().listener->SetLimits(saved);
}


// Moves a clock forward 50 ms every 5 ms of real time while it lives: for a
// wait that ends once some time has passed on the clock, however long the
// machine takes to get there.
struct ClockTicker
{
	explicit ClockTicker(test_support::TestClock& clock)
		: thread([this, &clock] {
			  while (!done)
			  {
				  clock.Advance(50);
				  std::this_thread::sleep_for(std::chrono::milliseconds(5));
			  }
		  })
	{
	}
	~ClockTicker()
	{
		done = true;
		thread.join();
	}
	std::atomic<bool> done{false};
	std::thread thread;
};

// The sleep action has begun one more sleep than `before`.
bool SleepBegun(int before)
{
	return nettest::WaitUntil([before] { return SleepAction::Begun() > before; });
}

// The stop has begun a wait for the connections left after it had begun
// `before` of them, so it has read the clock since this was called.
bool StopWaitsAfter(CFCGIListener& listener, uint64_t before)
{
	return nettest::WaitUntil([&] { return listener.StopWaits() > before; }, kHangMs);
}

TEST(FcgiListenerStop, RunningRequestsFinishIdleConnectionsCloseAndTheTimeOutCuts)
{
	{
		// No time passes on the listener's clock: the idle kept connection
		// goes at once, and the running request ends within the time-out.
		OwnListener own(3, 5000);
		const uint16_t port = own.listener->Port();
		RawFcgiConnection idle(port);
		ASSERT_TRUE(idle.Send(Request(1, "a=echo", "", 1)));
		ASSERT_TRUE(HasEndRequest(idle.ReadUntilEnd(1, kHangMs), 1));
		RawFcgiConnection running(port);
		const int begun = SleepAction::Begun();
		ASSERT_TRUE(running.Send(Request(1, "a=sleep&ms=1000", "", 1)));
		ASSERT_TRUE(SleepBegun(begun));  // in its action

		std::future<bool> stopped = std::async(std::launch::async, [&own] { return own.Stop(); });
		EXPECT_TRUE(idle.WaitClosed(kHangMs)) << "an idle kept connection stays open during the stop";
		const auto records = running.ReadUntilEnd(1, kHangMs);
		EXPECT_TRUE(HasEndRequest(records, 1));
		EXPECT_EQ(Body(StdoutOf(records, 1)), "slept");
		EXPECT_TRUE(running.WaitClosed(kHangMs)) << "a kept connection stays open after its answer during the stop";
		EXPECT_TRUE(stopped.get());
		EXPECT_FALSE(RawFcgiConnection(port).connected()) << "a connection accepted after the stop";
	}
	{
		OwnListener own(2, 500);
		RawFcgiConnection running(own.listener->Port());
		const int begun = SleepAction::Begun();
		ASSERT_TRUE(running.Send(Request(1, "a=sleep&ms=4000", "", 1)));
		ASSERT_TRUE(SleepBegun(begun));
		std::future<bool> stopped = std::async(std::launch::async, [&own] { return own.Stop(); });
		// The stop has read its end (no time passes on the clock otherwise).
		ASSERT_TRUE(StopWaitsAfter(*own.listener, 0));
		// Short of its time-out the stop waits for the request: it has seen
		// the clock moved and waits on.
		own.clock.Advance(400);
		ASSERT_TRUE(StopWaitsAfter(*own.listener, own.listener->StopWaits()));
		EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
			<< "the stop ended before its time-out";
		// At its time-out, to the millisecond, it cuts.
		own.clock.Advance(100);
		EXPECT_FALSE(stopped.get());
		// Cut off: closed without its answer.
		EXPECT_FALSE(HasEndRequest(running.ReadUntilEnd(1, kHangMs), 1));
		EXPECT_TRUE(running.closedByPeer());
	}
}

TEST(FcgiListenerOutput, APeerThatDoesNotReadHoldsTheWorkerOnlyForAnAnswerPastTheBufferAndTheSpill)
{
	const size_t answer = 8 << 20;
	struct Case
	{
		const char* what;
		size_t bufferBytes;
		uint64_t spillBytes;
		bool otherWaits;  // the only worker is held by the send
	} cases[] = {
		{"answer within the buffer", size_t(16) << 20, 0, false},
		{"answer past the buffer, within the spill", size_t(64) << 10, uint64_t(1) << 30, false},
		{"answer past the buffer, no spill", size_t(64) << 10, 0, true},
		{"answer past the buffer and the spill", size_t(64) << 10, uint64_t(1) << 20, true},
	};
	for (const Case& k : cases)
	{
		FcgiLimits limits;
		limits.sendTimeoutMs = 3000;
		limits.outputBufferBytes = k.bufferBytes;
		limits.maxAnswerSpillBytes = k.spillBytes;
		OwnListener own(1, 5000, limits);
		RawFcgiConnection stuck(own.listener->Port());
		ASSERT_TRUE(stuck.Send(Request(1, "a=big&n=" + std::to_string(answer), "", 1))) << k.what;
		if (!k.otherWaits)
		{
			// Its answer waits in the buffer, the connection given back.
			ASSERT_TRUE(nettest::WaitUntil([&] { return own.listener->NextDeadline() != INT64_MAX; }, 20000)) << k.what;
		}

		const int64_t start = own.clock.NowMs();
		RawFcgiConnection other(own.listener->Port());
		ASSERT_TRUE(other.Send(Request(1, "a=echo", "", 0))) << k.what;
		if (k.otherWaits)
		{
			// Answered only once the stuck send's time-out has passed (less
			// the margin) on the listener's clock.
			ClockTicker ticker(own.clock);
			EXPECT_TRUE(HasEndRequest(other.ReadUntilEnd(1, kHangMs), 1)) << k.what;
			EXPECT_GE(own.clock.NowMs() - start, 2000) << k.what;
		}
		else
		{
			// No time passes on the listener's clock: had the worker waited for
			// the peer that does not read, it would wait still.
			EXPECT_TRUE(HasEndRequest(other.ReadUntilEnd(1, kHangMs), 1))
				<< k.what << ": the worker waited for a peer that does not read";
		}
		// No byte taken for the send time-out: closed, its answer cut (the
		// other one closed after its answer).
		{
			ClockTicker ticker(own.clock);
			EXPECT_TRUE(nettest::WaitUntil([&] { return own.listener->ClientCount() == 0; }, 20000)) << k.what;
		}
	}
}

// An answer far past a tiny output buffer, to a peer that reads only once its
// action has ended: the rest waits in the connection's temporary file, the
// only worker serves others meanwhile, and the answer arrives whole and in
// order through many refills; the file goes once it has been sent.
TEST(FcgiListenerOutput, AnAnswerPastTheBufferWaitsInAFileAndArrivesWhole)
{
	const size_t answer = 30000000;  // far more than the sockets hold
	TempFolder spillFolder;
	TheEnv().server->SetTempDir(Utf8ToWide(spillFolder.path()));
	auto spillFiles = [&] {
		size_t n = 0;
		std::error_code error;
		for (const auto& entry : std::filesystem::directory_iterator(spillFolder.path(), error))
		{
			const std::string name = entry.path().filename().string();
			n += name.compare(0, 3, "zqm") == 0 && entry.path().extension() == ".tmp" ? 1 : 0;
		}
		return n;
	};
	FcgiLimits limits;
	limits.outputBufferBytes = 4096;
	OwnListener own(1, 5000, limits);
	RawFcgiConnection late(own.listener->Port());
	ASSERT_TRUE(late.Send(Request(1, "a=pieces&n=" + std::to_string(answer) + "&piece=10000", "", 1)));
	ASSERT_TRUE(nettest::WaitUntil([&] { return spillFiles() == 1; }, 10000));
	// The one worker is free while the answer waits.
	RawFcgiConnection other(own.listener->Port());
	ASSERT_TRUE(other.Send(Request(1, "a=echo", "", 0)));
	EXPECT_TRUE(HasEndRequest(other.ReadUntilEnd(1, kHangMs), 1));

	const std::vector<FcgiRecord> records = late.ReadUntilEnd(1, kHangMs);
	ASSERT_TRUE(HasEndRequest(records, 1));
	const std::string out = StdoutOf(records, 1);
	const std::string header = "Content-type: text/html; charset=UTF-8\r\n\r\n";
	ASSERT_EQ(out.size(), header.size() + answer);
	EXPECT_TRUE(out.compare(header.size(), answer, Pattern(answer)) == 0) << "bytes out of place";
	EXPECT_EQ(spillFiles(), 0u);
	// The kept connection serves on, from memory again.
	ASSERT_TRUE(late.Send(Request(2, "a=echo", "", 1)));
	EXPECT_TRUE(HasEndRequest(late.ReadUntilEnd(2, kHangMs), 2));
	TheEnv().server->SetTempDir(u"");
}

TEST(FcgiListenerOutput, AnswerSpillBoundComesFromItsParameterAndMayBeZero)
{
	const struct
	{
		const char* value;
		uint64_t bytes;
	} cases[] = {{"", uint64_t(1) << 30}, {"0", 0}, {"1048576", 1048576}, {"1.5e3", 1500}, {"x", uint64_t(1) << 30},
		{"-1", uint64_t(1) << 30}};
	Quenlix& server = *TheEnv().server;
	for (const auto& c : cases)
	{
		server.SetParameter("fcgi_max_answer_spill", c.value);
		EXPECT_EQ(FcgiLimitsFromParameters(server).maxAnswerSpillBytes, c.bytes) << c.value;
	}
	server.SetParameter("fcgi_max_answer_spill", "");
}

// Without a clock of its own a listener keeps its time-outs on the system clock.
TEST(FcgiListenerRealClock, StalledHeaderIsClosedAfterItsTimeOut)
{
	FcgiLimits limits;
	limits.requestTimeoutMs = 300;
	CFCGIListener* listener = new CFCGIListener(*TheEnv().server, TheEnv().server->actions(), TheEnv().server->threads(), 1, 0, TheEnv().server->clock());  // never deleted: its worker runs on
	listener->SetLimits(limits);
	RawFcgiConnection c(listener->Port());
	const auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(c.Send(BeginRequest(1, 1, 0) + Params(1, {{"QUERY_STRING", "a=echo"}})));
	EXPECT_TRUE(c.WaitClosed(kHangMs));
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST(FcgiListenerOpening, LogsEachStepAndAFailedPortDoesNotSpin)
{
	TheEnv();
	EXPECT_GE(CountLogLines("Creating SOCKET...", LL_INFO), 1);
	EXPECT_GE(CountLogLines("done.", LL_INFO), 1);
	EXPECT_GE(CountLogLines("Server started up sucessfully!", LL_INFO), 1);

	// The port is taken by the listener of this process.
	CFCGIListener second(*TheEnv().server, TheEnv().server->actions(), TheEnv().server->threads(), 5, Port(), TheClock());
	EXPECT_TRUE(second.failed);
	EXPECT_EQ(CountLogLines("Failed binding SOCKET to Port " + std::to_string(Port()), LL_ERROR), 1);
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 3; ++i)
		second.AcceptClient(50);
	const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
	EXPECT_GE(ms.count(), 140);
}

// A further port of this process whose allowed clients come from the server
// parameter and FCGI_WEB_SERVER_ADDRS as given (null leaves the variable
// unset). Its workers accept. Never deleted: an opened listener's threads
// use it until the process ends.
CFCGIListener& PortAllowing(const std::string& parameter, const char* environment)
{
	Quenlix& server = *TheEnv().server;
	const char* const kVariable = "FCGI_WEB_SERVER_ADDRS";
	const char* before = std::getenv(kVariable);
	const std::string saved = before != nullptr ? before : "";
	server.SetParameter("fcgi_allowed_clients", parameter);
	if (environment != nullptr)
		setenv(kVariable, environment, 1);
	else
		unsetenv(kVariable);
	CFCGIListener* listener = new CFCGIListener(server, server.actions(), server.threads(), 5, 0, server.clock());
	server.SetParameter("fcgi_allowed_clients", "");
	if (before != nullptr)
		setenv(kVariable, saved.c_str(), 1);
	else
		unsetenv(kVariable);
	return *listener;
}

// A request from the source address to the port (its workers accept): true
// when it was answered, false when the connection was closed unanswered.
bool AnsweredFrom(CFCGIListener& listener, const char* source)
{
	const int socket =
		nettest::ConnectFrom(platform::ResolveIPv4(source), nettest::Loopback(), listener.Port());
	EXPECT_NE(socket, platform::kInvalidSocket) << source;
	if (socket == platform::kInvalidSocket)
		return false;
	nettest::SendAll(socket, Request(1, "a=echo&from=peer"));
	const std::vector<FcgiRecord> records = ParseRecords(nettest::ReceiveFor(socket, 1 << 20, 5000));
	platform::CloseSocket(socket);
	return HasEndRequest(records, 1) && StdoutOf(records, 1).find("GET from=peer\n") != std::string::npos;
}

TEST(FcgiAllowedClientsAtThePort, OnlyListedPeersAreServedAndARefusedAddressIsLoggedOnce)
{
	TheEnv();
	static const struct
	{
		const char* parameter;
		const char* environment;  // null: unset
		std::vector<const char*> served;
		std::vector<const char*> refused;
		const char* logged;  // a line the list logs as the port opens, or null
		int level;
	} cases[] = {
		{"", nullptr, {"127.0.0.1", "127.0.0.2"}, {}, "FastCGI connections are accepted from every address", LL_INFO},
		{"127.0.0.1", nullptr, {"127.0.0.1"}, {"127.0.0.2"}, nullptr, 0},
		{"", "127.0.0.2", {"127.0.0.2"}, {"127.0.0.1"},
			"FastCGI connections are accepted from 127.0.0.2 (FCGI_WEB_SERVER_ADDRS)", LL_INFO},
		{"", "", {"127.0.0.1", "127.0.0.2"}, {}, nullptr, 0},
		// Both given: the parameter wins.
		{"127.0.0.1", "127.0.0.2", {"127.0.0.1"}, {"127.0.0.2"},
			"FastCGI connections are accepted from 127.0.0.1 (the parameter fcgi_allowed_clients)", LL_INFO},
		// A malformed entry is logged and left out; the others hold.
		{"127.0.0.3, web-1", nullptr, {"127.0.0.3"}, {"127.0.0.1"},
			"Ignoring \"web-1\" in the parameter fcgi_allowed_clients: not an IPv4 address", LL_ERROR},
		// Nothing usable: nobody, never everybody.
		{"", "localhost", {}, {"127.0.0.1", "127.0.0.2"},
			"FCGI_WEB_SERVER_ADDRS holds no IPv4 address: every FastCGI connection is refused", LL_ERROR},
	};
	for (const auto& c : cases)
	{
		const std::string label = std::string("parameter \"") + c.parameter + "\", environment " +
			(c.environment != nullptr ? std::string("\"") + c.environment + "\"" : "unset");
		const int loggedBefore = c.logged != nullptr ? CountLogLines(c.logged, c.level) : 0;
		CFCGIListener& listener = PortAllowing(c.parameter, c.environment);
		ASSERT_FALSE(listener.failed) << label;
		if (c.logged != nullptr)
		{
			EXPECT_EQ(CountLogLines(c.logged, c.level), loggedBefore + 1) << label << ": " << c.logged;
		}
		for (const char* peer : c.served)
			EXPECT_TRUE(AnsweredFrom(listener, peer)) << label << ", peer " << peer;
		for (const char* peer : c.refused)
		{
			const std::string line = std::string("Refused FastCGI connection from ") + peer + ": not an allowed client";
			const int before = CountLogLines(line, LL_WARNING);
			const int countsBefore = CountLogLines("more FastCGI connections from", LL_WARNING);
			EXPECT_FALSE(AnsweredFrom(listener, peer)) << label << ", peer " << peer;
			// Refused again and again within the minute: no further line.
			for (int i = 0; i < 200; ++i)
			{
				const int socket =
					nettest::ConnectFrom(platform::ResolveIPv4(peer), nettest::Loopback(), listener.Port());
				ASSERT_NE(socket, platform::kInvalidSocket);
				EXPECT_EQ(nettest::ReceiveFor(socket, 16, 5000), "");
				platform::CloseSocket(socket);
			}
			EXPECT_EQ(CountLogLines(line, LL_WARNING), before + 1) << label << ", peer " << peer;
			EXPECT_EQ(CountLogLines("more FastCGI connections from", LL_WARNING), countsBefore) << label;
		}
	}
}

TEST(CgiFcgiClient, PlainRequestIsAnswered)
{
	TheEnv();
	const CommandResult cgi = RunCommand({"env", "-i", "QUERY_STRING=a=echo&x=cgi", "REQUEST_METHOD=GET",
		"SERVER_PROTOCOL=HTTP/1.1", XSession::FindProgram("cgi-fcgi"), "-bind", "-connect",
		"127.0.0.1:" + std::to_string(Port())});
	const std::string& output = cgi.output;
	EXPECT_EQ(cgi.exitCode, 0) << output;
	EXPECT_EQ(output.find(kHtml), 0u) << output;
	EXPECT_NE(output.find("GET x=cgi\n"), std::string::npos) << output;
}

// cgi-fcgi writes its parameters in records of 8,184 bytes: a cookie of
// 20 KB runs on over three of them, and the pair after it starts inside the
// last one.
TEST(CgiFcgiClient, RequestWithACookieOf20KbIsAnswered)
{
	TheEnv();
	std::string cookie;
	for (size_t i = 0; cookie.size() < 20 * 1024; ++i)
		cookie += "c" + std::to_string(i) + "=" + std::string(40, static_cast<char>('a' + i % 26)) + "; ";
	const CommandResult cgi = RunCommand({"env", "-i", "QUERY_STRING=a=echo&x=cookie", "REQUEST_METHOD=GET",
		"HTTP_COOKIE=" + cookie, "HTTP_USER_AGENT=after-the-cookie", "SERVER_PROTOCOL=HTTP/1.1",
		XSession::FindProgram("cgi-fcgi"), "-bind", "-connect", "127.0.0.1:" + std::to_string(Port())});
	const std::string& output = cgi.output;
	EXPECT_EQ(cgi.exitCode, 0) << output.substr(0, 300);
	EXPECT_EQ(output.find(kHtml), 0u) << output.substr(0, 300);
	EXPECT_NE(output.find("GET x=cookie\n"), std::string::npos) << output.substr(0, 300);
	EXPECT_NE(output.find("PARAM HTTP_COOKIE=" + cookie + "\n"), std::string::npos) << output.substr(0, 300);
	EXPECT_NE(output.find("PARAM HTTP_USER_AGENT=after-the-cookie\n"), std::string::npos) << output.substr(0, 300);
}

// The system allows the deadline thread and two workers of five: the port
// serves with those two and says so.
TEST(FcgiListenerThreads, ServesWithTheWorkersItGot)
{
	test_support::LimitedThreadStarter& threads = test_support::KeptThreadStarter(3);
	// Never deleted: its workers run on.
	CFCGIListener* listener = new CFCGIListener(*TheEnv().server, TheEnv().server->actions(), threads, 5, 0, TheEnv().server->clock());
	ASSERT_FALSE(listener->failed);
	EXPECT_EQ(threads.Started(), 3);
	EXPECT_EQ(threads.Refused(), 1);  // the first refusal ends the starting
	EXPECT_EQ(CountLogLines(std::string("Started 2 of 5 FastCGI worker threads (") +
		test_support::LimitedThreadStarter::kRefusal + "): serving with 2", LL_WARNING), 1);
	for (int i = 0; i < 3; ++i)
	{
		RawFcgiConnection c(listener->Port());
		ASSERT_TRUE(c.Send(Request(1, "a=echo&n=" + std::to_string(i))));
		const std::vector<FcgiRecord> answer = c.ReadUntilEnd(1, kHangMs);
		EXPECT_TRUE(HasEndRequest(answer, 1)) << "request " << i;
		EXPECT_NE(StdoutOf(answer, 1).find("GET n=" + std::to_string(i)), std::string::npos) << "request " << i;
	}
}

// No worker at all (or not even the deadline thread): the start fails, the
// port is closed, and no thread of the listener outlives it: it can be freed.
TEST(FcgiListenerThreads, WithoutAWorkerTheStartFailsWithThePortClosed)
{
	const struct
	{
		int allowed;
		const char* line;
	} cases[] = {
		{0, "Starting the FastCGI deadline thread failed ("},
		{1, "Started 0 of 5 FastCGI worker threads ("},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.line);
		test_support::LimitedThreadStarter& threads = test_support::KeptThreadStarter(c.allowed);
		const int linesBefore = CountLogLines(c.line, LL_ERROR);
		uint16_t port = 0;
		{
			const uint16_t free = nettest::ClosedPort();
			CFCGIListener listener(*TheEnv().server, TheEnv().server->actions(), threads, 5, free, TheEnv().server->clock());
			EXPECT_TRUE(listener.failed);
			EXPECT_EQ(threads.Started(), c.allowed);
			port = free;
			EXPECT_EQ(nettest::ConnectTo(nettest::Loopback(), port), platform::kInvalidSocket);
			// A failed listener is not accepted on: the accepting thread's loop waits.
			listener.AcceptClient(0);
		}
		EXPECT_EQ(CountLogLines(std::string(c.line) + test_support::LimitedThreadStarter::kRefusal + "): not serving",
			LL_ERROR), linesBefore + 1);
		// The deadline thread that had started has returned.
		EXPECT_TRUE(nettest::WaitUntil([&] { return threads.Running() == 0; }, kHangMs));
	}
}

// A count of 0 or less asks for no worker: getting none is no failure.
TEST(FcgiListenerThreads, AskingForNoWorkerIsNoFailure)
{
	for (int workers : {0, -1})
	{
		test_support::LimitedThreadStarter& threads = test_support::KeptThreadStarter(1);
		// Never deleted: its deadline thread runs on.
		CFCGIListener* listener = new CFCGIListener(*TheEnv().server, TheEnv().server->actions(), threads, workers, 0, TheEnv().server->clock());
		EXPECT_FALSE(listener->failed) << workers;
		EXPECT_EQ(threads.Refused(), 0) << workers;
	}
	EXPECT_EQ(CountLogLines(" of -1 FastCGI worker threads", test_support::kAnyLevel), 0);
}
}  // namespace
