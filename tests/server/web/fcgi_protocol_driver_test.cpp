// The FastCGI driver from byte strings: record parsing, requests, answers.
#include "server/web/fcgi_protocol_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fcgi_records.h"

namespace
{
using namespace fcgi_records;

// Appends every Send to sent and records its length, so tests can check both the bytes and how
// they were split into calls; fail makes Send throw to exercise the driver's failure paths.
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

struct Fixture
{
	RecordingCallback out;
	FCGIProtocolDriver driver{&out, nullptr, FcgiLimits()};
	std::string errors;

	// Feeds the chunks one by one; collects standard error.
	void Feed(const std::vector<std::string>& chunks)
	{
		// Standard error is captured around the whole feed, and the capture is also closed before
		// an exception is rethrown, so a later capture in the same test does not nest inside a
		// dangling one.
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
		// Drains the ready queue until it returns nullptr; each request is expected to come out at
		// most once.
		while (FCGIRequest* r = driver.TakeReadyRequest())
			all.push_back(r);
		return all;
	}
};

// Cuts the bytes into pieces of n bytes.
std::vector<std::string> Pieces(const std::string& bytes, size_t n)
{
	std::vector<std::string> out;
	// The last piece may be shorter: ten bytes with n of 3 give pieces of 3, 3, 3 and 1.
	for (size_t i = 0; i < bytes.size(); i += n)
		out.push_back(bytes.substr(i, n));
	return out;
}

std::string SimpleRequest(uint16_t id, uint8_t flags = 1)
{
	// The trailing empty PARAMS and empty STDIN close each stream. The flags default of 1 is what
	// the first case expects as keepConnection true, while flags 0 (id 7) expects false.
	return BeginRequest(id, 1, flags) + Params(id, {{"QUERY_STRING", "a=x"}, {"EMPTY", ""}}) + Params(id, {}) +
		Record(kStdin, id, "body") + Record(kStdin, id, "");
}

struct ParseCase
{
	const char* name;
	std::function<std::vector<std::string>()> chunks;
	std::function<void(Fixture&)> check;
};

// Each case names its test, builds the chunks that Feed passes in, and runs check on the fixture
// afterwards.
const ParseCase kParseCases[] = {
	{"whole request in one feed", [] { return std::vector<std::string>{SimpleRequest(1)}; },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->id, 1);
			EXPECT_EQ(ready[0]->role, 1);
			EXPECT_TRUE(ready[0]->keepConnection);
			EXPECT_EQ(ready[0]->params.at("QUERY_STRING"), "a=x");
			EXPECT_EQ(ready[0]->params.at("EMPTY"), "");
			EXPECT_EQ(ready[0]->stdinData, "body");
			EXPECT_TRUE(ready[0]->stdinComplete);
			EXPECT_FALSE(ready[0]->aborted);
			EXPECT_EQ(f.out.sent, "");
			EXPECT_EQ(f.errors, "");
		}},
	{"split into single bytes, header included", [] { return Pieces(SimpleRequest(7, 0), 1); },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->id, 7);
			EXPECT_FALSE(ready[0]->keepConnection);
			EXPECT_EQ(ready[0]->stdinData, "body");
			EXPECT_TRUE(ready[0]->stdinComplete);
		}},
	{"split into 3-byte pieces", [] { return Pieces(SimpleRequest(2) + SimpleRequest(3), 3); },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 2u);
			EXPECT_EQ(ready[0]->id, 2);
			EXPECT_EQ(ready[1]->id, 3);
		}},
	{"padding of 255 bytes is skipped",
		[] {
			return std::vector<std::string>{BeginRequest(1, 1, 0, 255) + Params(1, {{"A", "b"}}, 255) +
				Params(1, {}, 255) + Record(kStdin, 1, "xyz", 255) + Record(kStdin, 1, "", 255)};
		},
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->params.at("A"), "b");
			EXPECT_EQ(ready[0]->stdinData, "xyz");
			EXPECT_TRUE(ready[0]->stdinComplete);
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
			EXPECT_EQ(ready[0]->params.at("KEY"), std::string(300, 'v'));
		}},
	{"ready at the empty PARAMS, STDIN arriving later",
		[] { return std::vector<std::string>{BeginRequest(4) + Params(4, {{"X", "1"}}) + Params(4, {})}; },
		[](Fixture& f) {
			// The request is handed out as soon as its PARAMS end, before STDIN is complete; later
			// STDIN is appended to that same object, and the request is not queued a second time.
			FCGIRequest* r = f.driver.TakeReadyRequest();
			ASSERT_NE(r, nullptr);
			EXPECT_FALSE(r->stdinComplete);
			const std::string more = Record(kStdin, 4, "late") + Record(kStdin, 4, "");
			f.driver.FeedInput(more.data(), more.size());
			EXPECT_EQ(r->stdinData, "late");
			EXPECT_TRUE(r->stdinComplete);
			EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
		}},
	{"STDIN complete before PARAMS end",
		[] {
			return std::vector<std::string>{BeginRequest(5) + Record(kStdin, 5, "") + Params(5, {{"X", "1"}})};
		},
		[](Fixture& f) {
			// STDIN finishing first does not make the request ready: it waits for the empty PARAMS
			// that ends the parameters.
			EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
			const std::string end = Params(5, {});
			f.driver.FeedInput(end.data(), end.size());
			FCGIRequest* r = f.driver.TakeReadyRequest();
			ASSERT_NE(r, nullptr);
			EXPECT_TRUE(r->stdinComplete);
			EXPECT_EQ(r->stdinData, "");
		}},
	{"later pair of the same name replaces the earlier",
		[] { return std::vector<std::string>{BeginRequest(1) + Params(1, {{"N", "1"}, {"N", "2"}}) + Params(1, {})}; },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->params.at("N"), "2");
		}},
	{"GET_VALUES and DATA answered with UNKNOWN_TYPE",
		[] { return std::vector<std::string>{Record(9, 0, Pair("FCGI_MAX_CONNS", "")) + Record(8, 3, "data")}; },
		[](Fixture& f) {
			// Each answer goes out in one 16-byte Send, even for id 0 and for id 3, which has no
			// open request.
			EXPECT_EQ(f.out.sent, UnknownType(9) + UnknownType(8));
			EXPECT_EQ(f.out.sendSizes, (std::vector<size_t>{16, 16}));
		}},
	{"every type not read is answered, END_REQUEST and STDOUT included",
		[] {
			std::string all;
			// The list includes types the driver itself writes, so any incoming record of those
			// types is also answered with UNKNOWN_TYPE rather than read.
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
	{"ABORT_REQUEST marks the request", [] { return std::vector<std::string>{SimpleRequest(1) + Record(kAbort, 1, "")}; },
		[](Fixture& f) {
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_TRUE(ready[0]->aborted);
			EXPECT_EQ(f.out.sent, "");
		}},
	{"records for ids not open are reported and ignored",
		[] {
			return std::vector<std::string>{Record(kAbort, 9, "") + Params(9, {{"A", "1"}}) + Record(kStdin, 9, "x")};
		},
		[](Fixture& f) {
			// Each record for an id that is not open writes one line to standard error and opens
			// nothing.
			EXPECT_EQ(f.errors,
				"FCGIProtocolDriver received ABORT_REQUEST for non-existing id 9. Ignoring.\n"
				"FCGIProtocolDriver received PARAMS for non-existing id 9. Ignoring.\n"
				"FCGIProtocolDriver received STDIN for non-existing id 9. Ignoring.\n");
			EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
		}},
	{"duplicate BEGIN_REQUEST terminates the open request",
		[] {
			return std::vector<std::string>{BeginRequest(3) + Params(3, {{"A", "1"}}) + BeginRequest(3) +
				Params(3, {{"B", "2"}})};
		},
		[](Fixture& f) {
			// The second BEGIN_REQUEST terminates request 3 and does not open a new one, so the
			// following PARAMS is reported as being for a non-existing id.
			EXPECT_EQ(f.errors,
				"Caught exception while processing request #3: FCGIProtocolDriver received duplicate BEGIN_REQUEST id 3.\n"
				"FCGIProtocolDriver received PARAMS for non-existing id 3. Ignoring.\n");
			EXPECT_EQ(f.driver.OpenRequestCount(), 0u);
		}},
	{"a request is ready at most once",
		[] { return std::vector<std::string>{BeginRequest(1) + Params(1, {}) + Params(1, {}) + Params(1, {})}; },
		[](Fixture& f) { EXPECT_EQ(f.TakeAll().size(), 1u); }},
	{"a terminated ready request leaves the ready queue, its id reopened",
		[] {
			// The second BEGIN_REQUEST terminates the ready request 1 and removes it from the
			// queue; the third opens id 1 afresh.
			return std::vector<std::string>{BeginRequest(1) + Params(1, {}) + BeginRequest(1) + BeginRequest(1) +
				Params(1, {{"NEW", "1"}})};
		},
		[](Fixture& f) {
			// The reopened id 1 has not finished its PARAMS: nothing is ready.
			EXPECT_EQ(f.driver.TakeReadyRequest(), nullptr);
			EXPECT_EQ(f.driver.OpenRequestCount(), 1u);
		}},
	{"a failing UNKNOWN_TYPE answer terminates that id and parsing goes on",
		[] { return std::vector<std::string>{BeginRequest(4)}; },
		[](Fixture& f) {
			// Failing is switched on only after request 4 is open, so the UNKNOWN_TYPE answer to
			// its type-9 record throws. Request 4 is terminated with an error line, and request 5
			// in the same feed is still parsed; the open count of 1 is request 5, which is taken
			// but not ended.
			f.out.fail = true;
			const std::string more = Record(9, 4, "") + SimpleRequest(5);
			testing::internal::CaptureStderr();
			f.driver.FeedInput(more.data(), more.size());
			EXPECT_EQ(testing::internal::GetCapturedStderr(),
				"Caught exception while processing request #4: Send failed in OutputCallback\n");
			auto ready = f.TakeAll();
			ASSERT_EQ(ready.size(), 1u);
			EXPECT_EQ(ready[0]->id, 5);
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

// Test names may contain only letters, digits and underscores, so every other character becomes
// '_': "split into 3-byte pieces" becomes split_into_3_byte_pieces. Two cases that map to the same
// name would collide.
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
	// An eight-byte header appended after a complete request, which the driver rejects with
	// unsupported_fcgi_version.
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
	// Driver errors derive from fcgi_error and from std::runtime_error, so a catch for
	// std::runtime_error also sees them.
	EXPECT_NE(dynamic_cast<const std::runtime_error*>(&base), nullptr);
}

TEST(DriverTerminate, HookSeesRequestBeforeDeletionAndUnknownIdIsNoOp)
{
	Fixture f;
	std::vector<FCGIRequest*> seen;
	// The hook is called with the request pointer before the request is deleted; terminating an id
	// that is not open, such as 99, calls no hook.
	f.driver.SetTerminateHook([&](FCGIRequest* r) { seen.push_back(r); });
	f.Feed({SimpleRequest(1)});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	f.driver.TerminateRequest(99);
	EXPECT_TRUE(seen.empty());
	// A second BEGIN_REQUEST for the open id 1 counts as a duplicate, so the hook receives the
	// request taken earlier.
	f.Feed({BeginRequest(1)});  // duplicate: terminates r
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0], r);
}

// Writes and the end of a request.

struct WriteCase
{
	size_t length;
	bool errorStream;
	// The expected length of each Send call in order; an empty vector means nothing is sent.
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
	// Write sends the 8-byte header and the content as two separate calls with no padding; a
	// zero-length write sends nothing, not even a header.
	r->Write(data.data(), data.size(), GetParam().errorStream);
	EXPECT_EQ(f.out.sendSizes, GetParam().sends);  // the header, then the content
	if (GetParam().length > 0)
	{
		// errorStream picks an STDERR record; otherwise the record is STDOUT.
		EXPECT_EQ(f.out.sent, Record(GetParam().errorStream ? kStderr : kStdout, 0x1234, data));
	}
}

INSTANTIATE_TEST_SUITE_P(Lengths, RequestWrite,
	testing::Values(WriteCase{1, false, {8, 1}}, WriteCase{5, true, {8, 5}}, WriteCase{65535, false, {8, 65535}},
		WriteCase{0, false, {}}, WriteCase{0, true, {}}));

TEST(RequestWriteLimit, MoreThan65535BytesThrowsAndSendsNothing)
{
	Fixture f;
	f.Feed({BeginRequest(1) + Params(1, {})});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	// 65536 is one more than a record's 16-bit content length can hold, so Write throws before any
	// Send.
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
	// The string overload writes to STDOUT.
	f.driver.TakeReadyRequest()->Write(std::string("hello"));
	EXPECT_EQ(f.out.sent, Record(kStdout, 2, "hello"));
}

TEST(RequestEnd, SendsExactly32BytesInOneSendAndDeletesTheRequest)
{
	Fixture f;
	f.Feed({BeginRequest(0x0102) + Params(0x0102, {})});
	FCGIRequest* r = f.driver.TakeReadyRequest();
	// The whole end of the request goes out in a single 32-byte Send, after which the driver no
	// longer counts the request as open.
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
	// When the end cannot be sent, the exception propagates and the request stays open, so its
	// count remains 1.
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
		// Value length 200 in a record of 10 bytes.
		{"PARAMS pair running past its record", BeginRequest(6) + Record(kParams, 6, std::string("\x01\xC8", 2) + "N1234567"),
			"FCGIProtocolDriver received malformed PARAMS for id 6."},
		{"PARAMS with a cut 4-byte length", BeginRequest(6) + Record(kParams, 6, std::string("\x03\x80\x00", 3)),
			"FCGIProtocolDriver received malformed PARAMS for id 6."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fixture f;
		// The bad record sits between two valid requests: request 1 before it is ready, while the
		// exception stops parsing, so request 2 after it never becomes ready.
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
		EXPECT_EQ(ready[0]->id, 1);
	}
	// Eight bytes are enough.
	Fixture f;
	// A BEGIN_REQUEST body of eight bytes is accepted, unlike the 2- and 7-byte ones above; the
	// role and keep flag are then read from that body.
	f.Feed({Record(kBegin, 6, std::string("\x00\x02\x01\0\0\0\0\0", 8)) + Params(6, {})});
	auto ready = f.TakeAll();
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_EQ(ready[0]->role, 2);
	EXPECT_TRUE(ready[0]->keepConnection);
}

}  // namespace
