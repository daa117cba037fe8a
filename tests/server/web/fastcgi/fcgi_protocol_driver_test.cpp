// The FastCGI driver from byte strings: record parsing, requests, answers.
#include "server/web/fastcgi/fcgi_protocol_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "server/interface/IFile.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace
{
using namespace fcgi_records;

struct RecordingCallback : FCGIProtocolDriver::OutputCallback
{
	std::string sent;
	std::vector<size_t> sendSizes;
	bool fail = false;
	void Send(const void* data, size_t length) override
	{
		if (fail)
			throw std::runtime_error("Send failed in OutputCallback");
		sent.append(static_cast<const char*>(data), length);
		sendSizes.push_back(length);
	}
};

// The drivers of this test share one budget, as the connections of a
// listener do.
FcgiMemoryBudget& Budget()
{
	static FcgiMemoryBudget budget;
	return budget;
}

struct Fixture
{
	explicit Fixture(const FcgiLimits& limits = FcgiLimits(), IServer* server = nullptr)
		: driver(&out, server, limits, Budget())
	{
	}
	RecordingCallback out;
	FCGIProtocolDriver driver;
	std::string errors;

	// Feeds the chunks one by one; collects standard error.
	void Feed(const std::vector<std::string>& chunks)
	{
		testing::internal::CaptureStderr();
		try
		{
			for (const std::string& c : chunks)
				driver.FeedInput(c.data(), c.size());
		}
		catch (...)
		{
			errors = testing::internal::GetCapturedStderr();
			throw;
		}
		errors = testing::internal::GetCapturedStderr();
	}
	std::vector<FCGIRequest*> TakeAll()
	{
		std::vector<FCGIRequest*> all;
		while (FCGIRequest* r = driver.TakeReadyRequest())
			all.push_back(r);
		return all;
	}
};

// Cuts the bytes into pieces of n bytes.
std::vector<std::string> Pieces(const std::string& bytes, size_t n)
{
	std::vector<std::string> out;
	for (size_t i = 0; i < bytes.size(); i += n)
		out.push_back(bytes.substr(i, n));
	return out;
}

std::string SimpleRequest(uint16_t id, uint8_t flags = 1)
{
	return BeginRequest(id, 1, flags) + Params(id, {{"QUERY_STRING", "a=x"}, {"EMPTY", ""}}) + Params(id, {}) +
		Record(kStdin, id, "body") + Record(kStdin, id, "");
}

struct ParseCase
{
	const char* name;
	std::function<std::vector<std::string>()> chunks;
	std::function<void(Fixture&)> check;
};

const ParseCase kParseCases[] = {
	{"whole request in one feed", [] { return std::vector<std::string>{SimpleRequest(1)}; },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->id(), 1);
			EXPECT_EQ(ready[0]->role(), 1);
			EXPECT_TRUE(ready[0]->keepConnection());
			EXPECT_EQ(ready[0]->params().at("QUERY_STRING"), "a=x");
			EXPECT_EQ(ready[0]->params().at("EMPTY"), "");
			EXPECT_EQ(ready[0]->stdinData(), "body");
			EXPECT_TRUE(ready[0]->stdinComplete());
			EXPECT_FALSE(ready[0]->aborted());
			EXPECT_EQ(f.out.sent, "");
			EXPECT_EQ(f.errors, "");
		}},
	{"split into single bytes, header included", [] { return Pieces(SimpleRequest(7, 0), 1); },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->id(), 7);
			EXPECT_FALSE(ready[0]->keepConnection());
			EXPECT_EQ(ready[0]->stdinData(), "body");
			EXPECT_TRUE(ready[0]->stdinComplete());
		}},
	{"split into 3-byte pieces", [] { return Pieces(SimpleRequest(2) + SimpleRequest(3), 3); },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 2u);
			EXPECT_EQ(ready[0]->id(), 2);
			EXPECT_EQ(ready[1]->id(), 3);
		}},
	{"padding of 255 bytes is skipped",
		[] {
			return std::vector<std::string>{BeginRequest(1, 1, 0, 255) + Params(1, {{"A", "b"}}, 255) +
				Params(1, {}, 255) + Record(kStdin, 1, "xyz", 255) + Record(kStdin, 1, "", 255)};
		},
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->params().at("A"), "b");
			EXPECT_EQ(ready[0]->stdinData(), "xyz");
			EXPECT_TRUE(ready[0]->stdinComplete());
		}},
	{"4-byte name and value lengths",
		[] {
			std::string content = std::string("\x80\x00\x00\x03", 4) + std::string("\x80\x00\x01\x2C", 4) + "KEY" +
				std::string(300, 'v');
			return std::vector<std::string>{BeginRequest(1) + Record(kParams, 1, content) + Params(1, {})};
		},
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->params().at("KEY"), std::string(300, 'v'));
		}},
	{"ready at the empty PARAMS, STDIN arriving later",
		[] { return std::vector<std::string>{BeginRequest(4) + Params(4, {{"X", "1"}}) + Params(4, {})}; },
		[](Fixture& f) {
			FCGIRequest* r = f.driver.TakeReadyRequest();
			ASSERT_NE(r, nullptr);
			EXPECT_FALSE(r->stdinComplete());
			const std::string more = Record(kStdin, 4, "late") + Record(kStdin, 4, "");
			f.driver.FeedInput(more.data(), more.size());
			EXPECT_EQ(r->stdinData(), "late");
			EXPECT_TRUE(r->stdinComplete());
			EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
		}},
	{"STDIN complete before PARAMS end",
		[] {
			return std::vector<std::string>{BeginRequest(5) + Record(kStdin, 5, "") + Params(5, {{"X", "1"}})};
		},
		[](Fixture& f) {
			EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
			const std::string end = Params(5, {});
			f.driver.FeedInput(end.data(), end.size());
			FCGIRequest* r = f.driver.TakeReadyRequest();
			ASSERT_NE(r, nullptr);
			EXPECT_TRUE(r->stdinComplete());
			EXPECT_EQ(r->stdinData(), "");
		}},
	{"later pair of the same name replaces the earlier",
		[] { return std::vector<std::string>{BeginRequest(1) + Params(1, {{"N", "1"}, {"N", "2"}}) + Params(1, {})}; },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->params().at("N"), "2");
		}},
	{"DATA answered with UNKNOWN_TYPE", [] { return std::vector<std::string>{Record(8, 3, "data")}; },
		[](Fixture& f) {
			EXPECT_EQ(f.out.sent, UnknownType(8));
			EXPECT_EQ(f.out.sendSizes, (std::vector<size_t>{16}));
		}},
	{"every type not read is answered, END_REQUEST and STDOUT included",
		[] {
			std::string all;
			for (int t : {0, 3, 6, 7, 10, 11, 12, 255})
				all += Record(static_cast<uint8_t>(t), 1, "");
			return std::vector<std::string>{all};
		},
		[](Fixture& f) {
			std::string expected;
			for (int t : {0, 3, 6, 7, 10, 11, 12, 255})
				expected += UnknownType(static_cast<uint8_t>(t));
			EXPECT_EQ(f.out.sent, expected);
		}},
	{"records for ids not open are reported once per kind and ignored",
		[] {
			std::string flood;
			for (uint16_t id = 9; id < 200; ++id)
				flood += Record(kAbort, id, "") + Params(id, {{"A", "1"}}) + Record(kStdin, id, "x");
			return std::vector<std::string>{flood};
		},
		[](Fixture& f) {
			EXPECT_EQ(f.errors,
				"FCGIProtocolDriver received ABORT_REQUEST for non-existing id 9. Ignoring.\n"
				"FCGIProtocolDriver received PARAMS for non-existing id 9. Ignoring.\n"
				"FCGIProtocolDriver received STDIN for non-existing id 9. Ignoring.\n");
			EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
		}},
	{"a request is ready at most once",
		[] { return std::vector<std::string>{BeginRequest(1) + Params(1, {}) + Params(1, {}) + Params(1, {})}; },
		[](Fixture& f) { EXPECT_EQ(f.TakeAll().size(), 1u); }},
	{"a terminated ready request leaves the ready queue, its id reopened",
		[] { return std::vector<std::string>{BeginRequest(1) + Params(1, {})}; },
		[](Fixture& f) {
			f.driver.TerminateRequest(1);
			f.Feed({BeginRequest(1) + Params(1, {{"NEW", "1"}})});
			// The reopened id 1 has not finished its PARAMS: nothing is ready.
			EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
			EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
		}},
	{"a failing UNKNOWN_TYPE answer terminates that id and parsing goes on",
		[] { return std::vector<std::string>{BeginRequest(4)}; },
		[](Fixture& f) {
			f.out.fail = true;
			const std::string more = Record(9, 4, "") + SimpleRequest(5);
			testing::internal::CaptureStderr();
			f.driver.FeedInput(more.data(), more.size());
			EXPECT_EQ(testing::internal::GetCapturedStderr(),
				"Caught exception while processing request #4: Send failed in OutputCallback\n");
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->id(), 5);
			EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
		}},
};

class DriverParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(DriverParse, Behaves)
{
	Fixture f;
	f.Feed(GetParam().chunks());
	GetParam().check(f);
}

INSTANTIATE_TEST_SUITE_P(Records, DriverParse, testing::ValuesIn(kParseCases),
	[](const testing::TestParamInfo<ParseCase>& param) {
		std::string name;
		for (const char* p = param.param.name; *p; ++p)
			name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
		return name;
	});

TEST(DriverVersion, VersionTwoAfterValidRecordsThrowsAfterParsingThem)
{
	Fixture f;
	std::string bad = SimpleRequest(1);
	bad += std::string("\x02\x01\x00\x01\x00\x00\x00\x00", 8);
	try
	{
		f.Feed({bad});
		FAIL() << "no exception";
	}
	catch (const unsupported_fcgi_version& e)
	{
		EXPECT_STREQ(e.what(), "FCGIProtocolDriver cannot handle protocol version 2.");
	}
	// The records before it were parsed.
	EXPECT_EQ(f.TakeAll().size(), 1u);
	// The bad record stays: feeding more throws again.
	EXPECT_THROW(f.driver.FeedInput("", 0), unsupported_fcgi_version);
}

TEST(DriverVersion, ExceptionTypesAndTexts)
{
	duplicate_begin_request dup(12);
	EXPECT_STREQ(dup.what(), "FCGIProtocolDriver received duplicate BEGIN_REQUEST id 12.");
	const fcgi_error& base = dup;
	EXPECT_NE(dynamic_cast<const std::runtime_error*>(&base), nullptr);
}

// Protocol errors a peer commits: the connection cannot go on, and the line
// says why.
TEST(DriverProtocolErrors, BeginRequestForAnOpenIdOrTheManagementIdThrowsAfterItsLine)
{
	const struct
	{
		const char* name;
		std::string records;
		std::string line;
	} cases[] = {
		{"duplicate id", BeginRequest(3) + Params(3, {{"A", "1"}}) + BeginRequest(3),
			"Caught exception while processing request #3: FCGIProtocolDriver received duplicate BEGIN_REQUEST id 3.\n"},
		{"management id", BeginRequest(0) + Params(0, {}),
			"Caught exception while processing request #0: FCGIProtocolDriver received BEGIN_REQUEST for the management "
			"id 0.\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fixture f;
		EXPECT_THROW(f.Feed({c.records + SimpleRequest(4)}), fcgi_error);
		EXPECT_EQ(f.errors, c.line);
		// Nothing after the fault is read, nothing is answered.
		EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
		EXPECT_EQ(f.out.sent, "");
	}
}

// GET_VALUES: the names asked for that the host knows, in the order asked,
// each once, on the management id.
TEST(DriverManagement, GetValuesIsAnsweredWithTheNamesAskedFor)
{
	const struct
	{
		const char* name;
		std::string asked;
		std::string answered;
	} cases[] = {
		{"all three", Pair("FCGI_MAX_CONNS", "") + Pair("FCGI_MAX_REQS", "") + Pair("FCGI_MPXS_CONNS", ""),
			Pair("FCGI_MAX_CONNS", "250") + Pair("FCGI_MAX_REQS", "7") + Pair("FCGI_MPXS_CONNS", "1")},
		{"one, in another order", Pair("FCGI_MPXS_CONNS", "") + Pair("FCGI_MAX_REQS", ""),
			Pair("FCGI_MPXS_CONNS", "1") + Pair("FCGI_MAX_REQS", "7")},
		{"unknown names and repeats left out", Pair("X", "") + Pair("FCGI_MAX_REQS", "") + Pair("FCGI_MAX_REQS", ""),
			Pair("FCGI_MAX_REQS", "7")},
		{"nothing asked", "", ""},
		{"a pair cut short ends the question", Pair("FCGI_MAX_REQS", "") + std::string("\x20\x00" "FCGI", 6),
			Pair("FCGI_MAX_REQS", "7")},
	};
	FcgiLimits limits;
	limits.maxConnections = 250;
	limits.maxRequestsPerConnection = 7;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fixture f(limits);
		f.Feed({Record(9, 0, c.asked) + SimpleRequest(1)});
		EXPECT_EQ(f.out.sent, Record(10, 0, c.answered));
		EXPECT_EQ(f.TakeAll().size(), 1u);
		EXPECT_EQ(f.errors, "");
	}
}

TEST(DriverTerminate, TerminatedRequestIsNeverHandedOutAndUnknownIdIsNoOp)
{
	Fixture f;
	f.Feed({SimpleRequest(1)});
	f.driver.TerminateRequest(99);
	EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
	f.driver.TerminateRequest(1);
	EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
	EXPECT_EQ(f.driver.TakeCompleteRequest(), nullptr);
	EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
}

// The next request to run is the first complete one in the order the
// parameters ended, whichever body completes first; each is handed out once.
TEST(DriverTakeComplete, FirstCompleteInReadyOrderAndEachOnce)
{
	Fixture f;
	f.Feed({BeginRequest(1) + Params(1, {{"N", "1"}}) + Params(1, {}) + Record(kStdin, 1, "one"),
		BeginRequest(2) + Params(2, {{"N", "2"}}) + Params(2, {}) + Record(kStdin, 2, "")});
	FCGIRequest* second = f.driver.TakeCompleteRequest();
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->id(), 2);
	EXPECT_EQ(f.driver.TakeCompleteRequest(), nullptr);  // request 1's body is still arriving
	f.Feed({Record(kStdin, 1, "")});
	FCGIRequest* first = f.driver.TakeCompleteRequest();
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->id(), 1);
	EXPECT_EQ(first->stdinData(), "one");
	EXPECT_EQ(f.driver.TakeCompleteRequest(), nullptr);
}

// An ended request frees its id at once, but lives until its taker releases
// it; a released request that was not ended stays open in the driver.
TEST(DriverRelease, EndedRequestLivesUntilReleasedAndAnOpenOneStays)
{
	Fixture f;
	f.Feed({SimpleRequest(1) + SimpleRequest(2)});
	FCGIRequest* ended = f.driver.TakeCompleteRequest();
	FCGIRequest* open = f.driver.TakeCompleteRequest();
	ASSERT_NE(ended, nullptr);
	ASSERT_NE(open, nullptr);
	ended->EndRequest();
	EXPECT_TRUE(ended->Ended());
	EXPECT_EQ(ended->id(), 1);  // still there to read
	EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
	f.Feed({SimpleRequest(1)});  // the id begins again at once
	EXPECT_EQ(f.errors, "");
	f.driver.Release(ended);
	f.driver.Release(open);
	EXPECT_FALSE(open->Ended());
	EXPECT_EQ(f.driver.OpenRequestCount(), 2u);
	FCGIRequest* again = f.driver.TakeCompleteRequest();
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->id(), 1);
}

// Writes and the end of a request.

struct WriteCase
{
	size_t length;
	bool errorStream;
	std::vector<size_t> sends;  // sizes of the Send calls
};

class RequestWrite : public testing::TestWithParam<WriteCase>
{
};

TEST_P(RequestWrite, SendsOneRecordWithoutPadding)
{
	Fixture f;
	f.Feed({BeginRequest(0x1234) + Params(0x1234, {})});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	const std::string data(GetParam().length, 'x');
	r->Write(data.data(), data.size(), GetParam().errorStream);
	EXPECT_EQ(f.out.sendSizes, GetParam().sends);  // the header, then the content
	if (GetParam().length > 0)
	{
		EXPECT_EQ(f.out.sent, Record(GetParam().errorStream ? kStderr : kStdout, 0x1234, data));
	}
}

INSTANTIATE_TEST_SUITE_P(Lengths, RequestWrite,
	testing::Values(WriteCase{1, false, {8, 1}}, WriteCase{5, true, {8, 5}}, WriteCase{65535, false, {8, 65535}},
		WriteCase{0, false, {}}, WriteCase{0, true, {}}),
	[](const testing::TestParamInfo<WriteCase>& param) {
		return std::to_string(param.param.length) + (param.param.errorStream ? "_bytes_to_STDERR" : "_bytes_to_STDOUT");
	});

TEST(RequestWriteLimit, MoreThan65535BytesThrowsAndSendsNothing)
{
	Fixture f;
	f.Feed({BeginRequest(1) + Params(1, {})});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	const std::string data(65536, 'x');
	try
	{
		r->Write(data.data(), data.size());
		FAIL() << "no exception";
	}
	catch (const std::out_of_range& e)
	{
		EXPECT_STREQ(e.what(), "Can't send messages of that size.");
	}
	EXPECT_EQ(f.out.sent, "");
}

TEST(RequestWriteLimit, StringWriteGoesToStdout)
{
	Fixture f;
	f.Feed({BeginRequest(2) + Params(2, {})});
	f.driver.TakeReadyRequest()->Write(std::string("hello"));
	EXPECT_EQ(f.out.sent, Record(kStdout, 2, "hello"));
}

TEST(RequestEnd, SendsExactly32BytesInOneSendAndEndsTheRequest)
{
	Fixture f;
	f.Feed({BeginRequest(0x0102) + Params(0x0102, {})});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	r->EndRequest();
	EXPECT_EQ(f.out.sendSizes, std::vector<size_t>{32});
	EXPECT_EQ(f.out.sent, std::string("\x01\x06\x01\x02\x00\x00\x00\x00"
									  "\x01\x07\x01\x02\x00\x00\x00\x00"
									  "\x01\x03\x01\x02\x00\x08\x00\x00"
									  "\x00\x00\x00\x00\x00\x00\x00\x00",
								32));
	EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
}

TEST(RequestEnd, FailingSendKeepsTheRequestOpen)
{
	Fixture f;
	f.Feed({BeginRequest(1) + Params(1, {})});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	f.out.fail = true;
	EXPECT_THROW(r->EndRequest(), std::runtime_error);
	EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
}

// A record that cannot be what it says puts the stream out of step: the driver
// throws, so the worker closes the connection and the web server learns at
// once. The records before it are handled.
TEST(DriverMalformed, ThrowsSoTheConnectionCloses)
{
	struct Case
	{
		const char* name;
		std::string record;
		const char* what;
	};
	const Case cases[] = {
		{"BEGIN_REQUEST of 2 bytes", Record(kBegin, 6, std::string("\x00\x01", 2)),
			"FCGIProtocolDriver received short BEGIN_REQUEST id 6."},
		{"BEGIN_REQUEST of 7 bytes", Record(kBegin, 6, std::string("\x00\x01\x01\0\0\0\0", 7)),
			"FCGIProtocolDriver received short BEGIN_REQUEST id 6."},
		// Value length 200 in a stream of 10 bytes, seen at its end.
		{"PARAMS pair running past the stream's end",
			BeginRequest(6) + Record(kParams, 6, std::string("\x01\xC8", 2)) + Record(kParams, 6, "N1234567") +
				Params(6, {}),
			"FCGIProtocolDriver received malformed PARAMS for id 6."},
		{"PARAMS with a cut 4-byte length", BeginRequest(6) + Record(kParams, 6, std::string("\x03\x80\x00", 3)) + Params(6, {}),
			"FCGIProtocolDriver received malformed PARAMS for id 6."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fixture f;
		const std::string bytes = SimpleRequest(1) + c.record + SimpleRequest(2);
		try
		{
			f.Feed({bytes});
			ADD_FAILURE() << "no exception";
		}
		catch (const malformed_fcgi_record& e)
		{
			EXPECT_STREQ(e.what(), c.what);
		}
		auto ready = f.TakeAll();
		ASSERT_EQ(ready.size(), 1u);
		EXPECT_EQ(ready[0]->id(), 1);
	}
	// Eight bytes are enough.
	Fixture f;
	f.Feed({Record(kBegin, 6, std::string("\x00\x02\x01\0\0\0\0\0", 8)) + Params(6, {})});
	auto ready = f.TakeAll();
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_EQ(ready[0]->role(), 2);
	EXPECT_TRUE(ready[0]->keepConnection());
}

// PARAMS are one stream: a pair may run on into the next record, as libfcgi
// writes them (records of 8,184 bytes); a web server that sends whole pairs
// per record sees no change.
TEST(DriverParamsStream, PairsSplitAtEveryByteAcrossTwoRecordsDecodeAlike)
{
	const struct
	{
		const char* name;
		std::vector<std::pair<std::string, std::string>> pairs;
	} cases[] = {
		{"one short pair", {{"A", "b"}}},
		{"an empty value between others", {{"QUERY_STRING", "a=echo"}, {"EMPTY", ""}, {"X", "1"}}},
		{"4-byte value length", {{"HTTP_COOKIE", std::string(300, 'c')}, {"Z", "z"}}},
		{"4-byte name length", {{std::string(130, 'N'), "v"}}},
	};
	for (const auto& c : cases)
	{
		std::string content;
		for (const auto& p : c.pairs)
			content += Pair(p.first, p.second);
		for (size_t cut = 1; cut < content.size(); ++cut)
		{
			SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
			Fixture f;
			f.Feed({BeginRequest(1) + Record(kParams, 1, content.substr(0, cut)) + Record(kParams, 1, content.substr(cut)) +
				Params(1, {}) + Stdin(1, "")});
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->params(), (StrMap(c.pairs.begin(), c.pairs.end())));
			EXPECT_EQ(f.errors, "");
		}
	}
}

TEST(DriverParamsStream, CookieOf20KbInRecordsOf8184Bytes)
{
	const std::string cookie = std::string(20 * 1024, 'k');
	const std::string content = Pair("QUERY_STRING", "a=echo") + Pair("HTTP_COOKIE", cookie) + Pair("LAST", "1");
	std::string bytes = BeginRequest(1);
	for (size_t at = 0; at < content.size(); at += 8184)
		bytes += Record(kParams, 1, content.substr(at, 8184));
	Fixture f;
	f.Feed(Pieces(bytes + Params(1, {}) + Stdin(1, ""), 2000));
	auto ready = f.TakeAll();
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_EQ(ready[0]->params().at("HTTP_COOKIE"), cookie);
	EXPECT_EQ(ready[0]->params().at("LAST"), "1");
	EXPECT_EQ(ready[0]->params().size(), 3u);
}

TEST(DriverParamsStream, ContentAfterTheEndOfTheStreamIsNotDecoded)
{
	Fixture f;
	f.Feed({BeginRequest(1) + Params(1, {{"A", "1"}}) + Params(1, {}) + Params(1, {{"B", "2"}}) + Stdin(1, "")});
	auto ready = f.TakeAll();
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_EQ(ready[0]->params(), (StrMap{{"A", "1"}}));
}

// The bounds of one connection, small here: past any of them the driver
// throws (the worker closes the connection); just under them all is well.
FcgiLimits SmallBounds()
{
	FcgiLimits limits;
	limits.maxParamsBytes = 100;
	limits.maxRequestsPerConnection = 3;
	return limits;
}

// One PARAMS record holding one pair of `total` bytes in all.
std::string ParamsOf(uint16_t id, size_t total)
{
	return Record(kParams, id, Pair("P", std::string(total - 3, 'v')));
}

// A request past a bound is refused: it holds nothing more, is ready only at
// the end of what its web server sends (so that the answer finds it
// listening), and nothing begins after it.
struct BoundCase
{
	const char* name;
	std::string before;   // up to the refusal
	uint16_t refused;     // the refused request's id
	FCGIRequest::HeaderFault fault;
};

TEST(DriverBounds, ARequestPastABoundIsRefusedAndReadyAtItsEnd)
{
	std::string many;
	for (uint16_t id = 1; id <= 4; ++id)
		many += BeginRequest(id) + Params(id, {{"A", "1"}});
	const BoundCase cases[] = {
		{"parameters of one request", BeginRequest(1) + ParamsOf(1, 60) + ParamsOf(1, 41), 1,
			FCGIRequest::HeaderFault::ParamsTooLarge},
		{"one more unfinished request", many, 4, FCGIRequest::HeaderFault::TooManyRequests},
		{"parameters of all unfinished requests together",
			BeginRequest(1) + ParamsOf(1, 50) + BeginRequest(2) + ParamsOf(2, 30) + Params(2, {}) + BeginRequest(3) +
				ParamsOf(3, 21),
			3, FCGIRequest::HeaderFault::ParamsTooLarge},
	};
	for (const BoundCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fixture f(SmallBounds());
		f.Feed({c.before});
		for (FCGIRequest* r : f.TakeAll())
			EXPECT_NE(r->id(), c.refused);
		const size_t open = f.driver.OpenRequestCount();
		EXPECT_TRUE(f.driver.RefusalPending());
		// Its rest is dropped; nothing begins after it. It is taken at the end
		// of its PARAMS, complete only at the end of its body.
		f.Feed({ParamsOf(c.refused, 90) + Params(c.refused, {}) + Record(kStdin, c.refused, "dropped") +
			BeginRequest(9) + Params(9, {})});
		auto ready = f.TakeAll();
		ASSERT_EQ(ready.size(), 1u);
		EXPECT_EQ(ready[0]->id(), c.refused);
		EXPECT_FALSE(ready[0]->stdinComplete());
		EXPECT_EQ(f.driver.OpenRequestCount(), open);
		f.Feed({Record(kStdin, c.refused, "")});
		EXPECT_EQ(ready[0]->headerFault(), c.fault);
		EXPECT_TRUE(ready[0]->stdinComplete());
		EXPECT_FALSE(ready[0]->refusalCut());
		EXPECT_TRUE(ready[0]->params().empty());
		EXPECT_EQ(ready[0]->stdinLength(), 0u);
		EXPECT_FALSE(f.driver.RefusalPending());
		EXPECT_EQ(f.out.sent, "");
		EXPECT_EQ(f.errors, "");
	}
}

TEST(DriverBounds, JustUnderTheBoundsNothingIsRefused)
{
	Fixture f(SmallBounds());
	f.Feed({BeginRequest(1) + ParamsOf(1, 60) + ParamsOf(1, 40) + Params(1, {}) + Stdin(1, "")});
	EXPECT_EQ(f.TakeAll().size(), 1u);
	f.Feed({BeginRequest(2) + BeginRequest(3) + BeginRequest(4)});
	// A complete request no longer counts, nor does an ended one.
	f.Feed({Params(2, {}) + Stdin(2, "") + BeginRequest(5)});
	f.driver.TerminateRequest(3);
	f.Feed({BeginRequest(6) + ParamsOf(4, 33) + ParamsOf(5, 33) + ParamsOf(6, 34)});
	EXPECT_FALSE(f.driver.RefusalPending());
	for (FCGIRequest* r : f.TakeAll())
		EXPECT_EQ(r->headerFault(), FCGIRequest::HeaderFault::None);
}

// A body past the largest: dropped as it comes, ready at its end; cut short,
// ready at once and marked so.
TEST(DriverBounds, ABodyPastTheLargestIsDroppedUntilItsEnd)
{
	FcgiLimits limits;
	limits.maxBodyBytes = 10;
	for (bool cut : {false, true})
	{
		SCOPED_TRACE(cut);
		Fixture f(limits);
		f.Feed({BeginRequest(1, 1, 1) + Params(1, {}) + Record(kStdin, 1, "0123456789") + Record(kStdin, 1, "x")});
		FCGIRequest* r = f.driver.TakeReadyRequest();
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->bodyFault(), FCGIRequest::BodyFault::TooLarge);
		EXPECT_FALSE(r->stdinComplete());
		EXPECT_EQ(r->stdinData(), "");
		f.Feed({Record(kStdin, 1, std::string(60000, 'y'))});
		EXPECT_FALSE(r->stdinComplete());
		EXPECT_EQ(r->stdinData(), "");
		EXPECT_TRUE(f.driver.RefusalPending());
		if (cut)
			f.driver.CutRefusals();
		else
			f.Feed({Record(kStdin, 1, "")});
		EXPECT_TRUE(r->stdinComplete());
		EXPECT_EQ(r->refusalCut(), cut);
		EXPECT_FALSE(f.driver.RefusalPending());
	}
}

// Bodies of requests whose end has not come, on a driver with a server that
// gives their files a folder of their own.
struct BodyFixture
{
	explicit BodyFixture(const FcgiLimits& limits) : server(test_support::NewServer()), f(limits, &server)
	{
		server.SetTempDir(Utf8ToWide(folder.path()));
	}
	// Opens request id: its PARAMS end (with CONTENT_LENGTH announced when
	// not empty), then `arrived` bytes of its body; the body does not end.
	FCGIRequest* Open(uint16_t id, size_t arrived, const std::string& announced = "")
	{
		std::vector<std::pair<std::string, std::string>> params = {{"QUERY_STRING", "a=x"}};
		if (!announced.empty())
			params.push_back({"CONTENT_LENGTH", announced});
		std::string bytes = BeginRequest(id) + Params(id, params) + Params(id, {});
		if (arrived > 0)
			bytes += Record(kStdin, id, std::string(arrived, static_cast<char>('a' + id % 26)));
		f.Feed({bytes});
		return f.driver.TakeReadyRequest();
	}
	TempFolder folder;
	Quenlix& server;
	Fixture f;
};

// A CONTENT_LENGTH is decimal digits and nothing else: any other value
// announces no length, and the body is taken to its end whatever it holds.
TEST(DriverBodyBounds, OnlyDecimalDigitsAnnounceALength)
{
	FcgiLimits limits;
	limits.maxBodyBytes = 100;
	const struct
	{
		const char* value;
		bool refused;  // announced past the largest body
	} cases[] = {
		{"500", true}, {"0500", true}, {"99999999999999999999999", true}, {"99", false}, {"-1", false},
		{"+500", false}, {" 500", false}, {"500 ", false}, {"500abc", false}, {"5e2", false}, {"", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string("CONTENT_LENGTH \"") + c.value + "\"");
		Fixture f(limits);
		f.Feed({BeginRequest(1) + Params(1, {{"CONTENT_LENGTH", c.value}}) + Params(1, {}) + Stdin(1, "k=v")});
		FCGIRequest* r = f.driver.TakeCompleteRequest();
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->bodyFault(), c.refused ? FCGIRequest::BodyFault::TooLarge : FCGIRequest::BodyFault::None);
		EXPECT_EQ(r->stdinData(), c.refused ? "" : "k=v");
	}
}

// What the requests of one connection hold in memory together stays within
// the spill size; the bodies past it go to their files, whole.
TEST(DriverBodyBounds, BodiesInMemoryOfOneConnectionAreBoundedTogether)
{
	const uint64_t before = Budget().BodyBytesInMemory();
	{
		FcgiLimits limits;
		limits.bodySpillBytes = 65536;
		BodyFixture b(limits);
		size_t inMemory = 0, held = 0;
		for (uint16_t id = 1; id <= 16; ++id)
		{
			FCGIRequest* r = b.Open(id, 20000);
			ASSERT_NE(r, nullptr);
			EXPECT_EQ(r->stdinLength(), 20000u);
			EXPECT_EQ(r->bodyFault(), FCGIRequest::BodyFault::None);
			if (r->stdinFile() == nullptr)
			{
				++inMemory;
				held += r->stdinData().capacity();
				EXPECT_EQ(r->stdinData(), std::string(20000, static_cast<char>('a' + id % 26)));
			}
			else
			{
				EXPECT_TRUE(r->stdinData().empty());
				EXPECT_EQ(r->stdinFile()->Size(), 20000);
			}
		}
		EXPECT_EQ(inMemory, 3u);
		EXPECT_LE(held, limits.bodySpillBytes);
		EXPECT_LE(Budget().BodyBytesInMemory() - before, limits.bodySpillBytes);
	}
	EXPECT_EQ(Budget().BodyBytesInMemory(), before);
}

// The process's bound covers every connection: once the others hold it, a
// body goes to its file; once they let go, the next stays in memory.
TEST(DriverBodyBounds, BodiesInMemoryOfTheProcessAreBoundedTogether)
{
	const uint64_t before = Budget().BodyBytesInMemory();
	FcgiLimits limits;
	limits.bodyMemoryBytes = before + 50000;
	auto first = std::make_unique<BodyFixture>(limits);
	BodyFixture second(limits);
	EXPECT_EQ(first->Open(1, 40000)->stdinFile(), nullptr);
	FCGIRequest* spilled = second.Open(1, 20000);
	ASSERT_NE(spilled->stdinFile(), nullptr);
	EXPECT_EQ(spilled->stdinFile()->Size(), 20000);
	// More of a body in memory that would pass the bound moves it to its file.
	FCGIRequest* growing = second.Open(2, 5000);
	EXPECT_EQ(growing->stdinFile(), nullptr);
	second.f.Feed({Record(kStdin, 2, std::string(6000, 'z'))});
	ASSERT_NE(growing->stdinFile(), nullptr);
	EXPECT_EQ(growing->stdinFile()->Size(), 11000);
	first.reset();
	EXPECT_EQ(second.Open(3, 20000)->stdinFile(), nullptr);
	EXPECT_LE(Budget().BodyBytesInMemory(), limits.bodyMemoryBytes);
}

// The bodies of a connection's open requests, announced or arrived, count
// together against the largest body: the request that would pass it is
// refused as too large (its body dropped), and the room comes back when a
// request ends.
TEST(DriverBodyBounds, BodiesOfOneConnectionAreBoundedTogetherByTheLargestBody)
{
	FcgiLimits limits;
	limits.maxBodyBytes = 1000;
	limits.bodySpillBytes = 100;
	const struct
	{
		const char* what;
		size_t arrived;
		const char* announced;
	} cases[] = {
		{"announced", 1, "450"},
		{"arrived without an announcement", 450, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		BodyFixture b(limits);
		FCGIRequest* first = b.Open(1, c.arrived, c.announced);
		FCGIRequest* second = b.Open(2, c.arrived, c.announced);
		FCGIRequest* third = b.Open(3, c.arrived, c.announced);
		EXPECT_EQ(first->bodyFault(), FCGIRequest::BodyFault::None);
		EXPECT_EQ(second->bodyFault(), FCGIRequest::BodyFault::None);
		EXPECT_EQ(third->bodyFault(), FCGIRequest::BodyFault::TooLarge);
		EXPECT_EQ(third->stdinFile(), nullptr);
		// Its answer waits for the rest of its body, which is dropped.
		EXPECT_FALSE(third->stdinComplete());
		b.f.Feed({Record(kStdin, 3, std::string(600, 'q')) + Stdin(3, "")});
		EXPECT_TRUE(third->stdinComplete());
		EXPECT_EQ(third->stdinLength(), 0u);
		// Two bodies' files at most, whatever more requests announce.
		EXPECT_EQ(ListFolder(b.folder.path()).size(), 2u);
		b.f.driver.TerminateRequest(1);
		b.f.driver.TerminateRequest(3);
		EXPECT_EQ(b.Open(4, c.arrived, c.announced)->bodyFault(), FCGIRequest::BodyFault::None);
	}
	// One request announcing more than the largest body is refused at once.
	BodyFixture b(limits);
	EXPECT_EQ(b.Open(1, 0, "1001")->bodyFault(), FCGIRequest::BodyFault::TooLarge);
	// What arrived is all an ended body holds, whatever it announced.
	BodyFixture ended(limits);
	ended.Open(1, 10, "990");
	ended.f.Feed({Stdin(1, "")});
	EXPECT_EQ(ended.Open(2, 0, "990")->bodyFault(), FCGIRequest::BodyFault::None);
}

// A refused request counts in no bound from its refusal on: its parameters
// leave the connection's and the process's counts once, its body's claim and
// memory go at once, and nothing is given back twice at its end (its empty
// STDIN record, or a cut) nor when it goes.
TEST(DriverBodyBounds, ARefusedRequestGivesBackWhatItHeldOnce)
{
	FcgiLimits limits = SmallBounds();
	limits.maxBodyBytes = 1000;
	limits.bodySpillBytes = 4000;
	const struct
	{
		const char* what;
		std::string refusal;  // after request 1 (40 bytes of PARAMS, 500 of body)
		uint16_t refused;
		bool bodyFault;
	} cases[] = {
		{"announced body past the connection's", BeginRequest(2) + Params(2, {{"CONTENT_LENGTH", "600"}}) + Params(2, {}), 2,
			true},
		{"arrived body past the connection's",
			BeginRequest(2) + Params(2, {{"A", "1"}}) + Params(2, {}) + Record(kStdin, 2, std::string(300, 'b')) +
				Record(kStdin, 2, std::string(300, 'b')),
			2, true},
		{"parameters of one request", BeginRequest(2) + ParamsOf(2, 50) + ParamsOf(2, 51), 2, false},
		{"parameters together", BeginRequest(2) + ParamsOf(2, 50) + ParamsOf(2, 20), 2, false},
		{"one more request", BeginRequest(2) + BeginRequest(3) + BeginRequest(4), 4, false},
	};
	const uint64_t paramsBefore = Budget().UnfinishedParamsBytes();
	const uint64_t memoryBefore = Budget().BodyBytesInMemory();
	for (const auto& c : cases)
	{
		for (bool cut : {false, true})
		{
			SCOPED_TRACE(std::string(c.what) + (cut ? ", cut" : ", ended"));
			{
				Fixture f(limits);
				f.Feed({BeginRequest(1) + ParamsOf(1, 40) + Params(1, {}) + Record(kStdin, 1, std::string(500, 'a'))});
				const uint64_t params = Budget().UnfinishedParamsBytes();
				const uint64_t memory = Budget().BodyBytesInMemory();
				EXPECT_EQ(params, paramsBefore + 40);
				f.Feed({c.refusal});
				ASSERT_TRUE(f.driver.RefusalPending());
				EXPECT_EQ(Budget().UnfinishedParamsBytes(), params);
				EXPECT_EQ(Budget().BodyBytesInMemory(), memory);
				if (c.bodyFault)
				{
					// The refused body's claim is gone: 400 bytes more fit
					// beside the 500 of request 1.
					f.Feed({BeginRequest(3) + Params(3, {}) + Record(kStdin, 3, std::string(400, 'c'))});
					for (FCGIRequest* r : f.TakeAll())
						EXPECT_EQ(r->bodyFault() == FCGIRequest::BodyFault::None, r->id() != c.refused);
				}
				f.Feed({Record(kStdin, c.refused, std::string(700, 'd'))});
				if (cut)
					f.driver.CutRefusals();
				else
					f.Feed({Record(kStdin, c.refused, "")});
				EXPECT_FALSE(f.driver.RefusalPending());
				EXPECT_EQ(Budget().UnfinishedParamsBytes(), params);
				f.driver.TerminateRequest(c.refused);
				EXPECT_EQ(Budget().UnfinishedParamsBytes(), params);
			}
			EXPECT_EQ(Budget().UnfinishedParamsBytes(), paramsBefore);
			EXPECT_EQ(Budget().BodyBytesInMemory(), memoryBefore);
		}
	}
}

// The unfinished PARAMS of all connections together are bounded too: the
// connection whose record would pass it is closed, and one line logged.
TEST(DriverBounds, ParametersOfAllConnectionsTogether)
{
	const uint64_t before = Budget().UnfinishedParamsBytes();
	FcgiLimits limits;
	limits.paramsMemoryBytes = before + 100;
	Quenlix& server = test_support::NewServer();
	server.SetLogRingSize(100);
	auto first = std::make_unique<Fixture>(limits, &server);
	Fixture second(limits, &server);
	first->Feed({BeginRequest(1) + ParamsOf(1, 60)});
	second.Feed({BeginRequest(1) + ParamsOf(1, 40)});
	try
	{
		second.Feed({BeginRequest(2) + ParamsOf(2, 10)});
		FAIL() << "no exception";
	}
	catch (const fcgi_limit_exceeded& e)
	{
		EXPECT_STREQ(e.what(), ("FastCGI connection closed: parameters of the unfinished requests of all connections "
			"together would exceed fcgi_params_memory (" + std::to_string(before + 100) + " bytes)").c_str());
	}
	EXPECT_EQ(test_support::CountLoggedContaining(server, "fcgi_params_memory", LL_WARNING), 1);
	// Complete or gone, requests give their room back.
	first->Feed({Params(1, {}) + Stdin(1, "")});
	Fixture third(limits, &server);
	third.Feed({BeginRequest(1) + ParamsOf(1, 50)});
	first.reset();
	EXPECT_EQ(Budget().UnfinishedParamsBytes(), before + 40 + 50);
}

// Roles other than responder: complete at the end of their PARAMS (no body
// needed), answered with END_REQUEST (unknown role); what follows for the id
// is dropped without a word.
TEST(DriverRoles, OtherRoleIsCompleteAtItsParamsEndAndEndsWithUnknownRole)
{
	for (uint16_t role : {uint16_t(2), uint16_t(3), uint16_t(0), uint16_t(0xFFFF)})
	{
		SCOPED_TRACE(role);
		Fixture f;
		f.Feed({BeginRequest(7, role, 1) + Params(7, {{"A", "1"}}) + Record(kStdin, 7, "early") + Params(7, {})});
		FCGIRequest* r = f.driver.TakeReadyRequest();
		ASSERT_NE(r, nullptr);
		EXPECT_TRUE(r->stdinComplete());
		EXPECT_EQ(r->stdinData(), "");
		r->EndUnknownRole();
		EXPECT_EQ(f.out.sent, std::string("\x01\x03\x00\x07\x00\x08\x00\x00"
										  "\x00\x00\x00\x00\x03\x00\x00\x00",
									16));
		EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
		f.Feed({Record(kStdin, 7, "late") + Record(kStdin, 7, "") + Record(kAbort, 7, "")});
		EXPECT_EQ(f.errors, "");
		// The id begins again as any other.
		f.Feed({SimpleRequest(7)});
		ASSERT_EQ(f.TakeAll().size(), 1u);
		EXPECT_EQ(f.errors, "");
	}
}

// An abort before the action started is answered at once and frees the id;
// one while the action runs only marks the request.
TEST(DriverAbort, BeforeTheActionEndsTheRequestAndFreesItsId)
{
	const struct
	{
		const char* name;
		std::string before;  // the request's records before the abort
		bool ready;          // taken before the abort
		bool bodyEnded;
	} cases[] = {
		{"parameters arriving", BeginRequest(5, 1, 1) + Params(5, {{"A", "1"}}), false, false},
		{"body arriving", BeginRequest(5, 1, 1) + Params(5, {{"A", "1"}}) + Params(5, {}) + Record(kStdin, 5, "part"), true,
			false},
		{"complete, waiting for a worker", SimpleRequest(5), true, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fixture f;
		f.Feed({c.before});
		FCGIRequest* taken = f.driver.TakeReadyRequest();
		EXPECT_EQ(taken != nullptr, c.ready);
		f.Feed({Record(kAbort, 5, "")});
		EXPECT_EQ(f.out.sent, std::string("\x01\x06\x00\x05\x00\x00\x00\x00"
										  "\x01\x07\x00\x05\x00\x00\x00\x00"
										  "\x01\x03\x00\x05\x00\x08\x00\x00"
										  "\x00\x00\x00\x00\x00\x00\x00\x00",
									32));
		EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
		EXPECT_EQ(f.driver.TakeCompleteRequest(), nullptr);
		// The rest of a body still arriving is dropped quietly; the id is free
		// at once.
		f.Feed({(c.bodyEnded ? std::string() : Record(kStdin, 5, "rest")) + SimpleRequest(5)});
		EXPECT_EQ(f.errors, "");
		auto ready = f.TakeAll();
		ASSERT_EQ(ready.size(), 1u);
		EXPECT_EQ(ready[0]->stdinData(), "body");
		EXPECT_FALSE(ready[0]->aborted());
	}
}

TEST(DriverAbort, WhileTheActionRunsOnlyMarksTheRequest)
{
	Fixture f;
	f.Feed({SimpleRequest(1)});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	ASSERT_NE(r, nullptr);
	r->StartAction();
	f.Feed({Record(kAbort, 1, "")});
	EXPECT_TRUE(r->aborted());
	EXPECT_EQ(f.out.sent, "");
	EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
}

}  // namespace
