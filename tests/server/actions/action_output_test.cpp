// Actions and per-thread output through a real server object.
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_util.h"
#include "server/actions/action_runner.h"
#include "server/interface/IActionHandler.h"
#include "server/interface/IFile.h"
#include "server/quenlix.h"
#include "tests/server/recording_database.h"
#include "tests/support/test_server.h"
#include "server/actions/string_output_stream.h"

using test_support::CaptureLog;
using test_support::LoggedLines;
using test_support::LogLine;

namespace
{

// The 42-byte header placed in front of an answer whose action set no header of its own; later
// expectations use its size, e.g. 42 + 20000 = 20042 bytes.
const std::string kDefaultHeader = "Content-type: text/html; charset=UTF-8\r\n\r\n";

// An action whose body the test gives. The host never releases handlers.
class TestAction : public IActionHandler
{
public:
	TestAction(std::u16string name, std::function<void(THREAD_ID)> body)
		: name_(std::move(name)), body_(std::move(body))
	{
	}
	// The handlers are owned by the fixture's actions_ or by a test's stack, so Release must not
	// delete anything.
	void Release() override {}
	// The GET, POST and parameter maps are ignored; only the thread id reaches the body.
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override { body_(tid); }
	std::u16string Name() override { return name_; }

private:
	std::u16string name_;
	std::function<void(THREAD_ID)> body_;
};

// Records every call with its slot (0: pointer and length, 1: string); can be
// told to throw on a given call.
class RecordingStream : public IOutputStream
{
public:
	struct Call
	{
		int slot;
		std::string bytes;
	};

	// A write to the error stream fails the test. Otherwise, pointer-and-length writes are
	// recorded as slot 0.
	void Write(const char* data, size_t length, bool error_stream) override
	{
		EXPECT_FALSE(error_stream);
		Record(0, std::string(data, length));
	}
	void Write(const std::string& data) override { Record(1, data); }

	// Joins the bytes of every call in order, whatever the slot, so a split answer compares as one
	// text.
	std::string Text() const
	{
		std::string text;
		for (const Call& call : calls)
			text += call.bytes;
		return text;
	}
	// Per-call byte counts, used to check where the server cut the output into pieces.
	std::vector<size_t> Sizes() const
	{
		std::vector<size_t> sizes;
		for (const Call& call : calls)
			sizes.push_back(call.bytes.size());
		return sizes;
	}

	std::vector<Call> calls;
	std::set<int> throwOnCalls;  // indexes of the calls that throw

private:
	// The call is stored before the throw, so a failing call still appears in calls and Sizes. Its
	// index is its zero-based position among all calls.
	void Record(int slot, std::string bytes)
	{
		int index = static_cast<int>(calls.size());
		calls.push_back(Call{slot, std::move(bytes)});
		if (throwOnCalls.count(index) != 0)
			throw std::runtime_error("peer went away");
	}
};

class ActionOutputTest : public ::testing::Test
{
protected:
	// Registers an action "run" in group "g" with the given body.
	void Define(std::function<void(THREAD_ID)> body, const std::u16string& name = u"run")
	{
		// Keeping the handler in actions_ keeps the pointer given to the server valid for the
		// fixture's whole life.
		actions_.emplace_back(new TestAction(name, std::move(body)));
		// Registration goes into the current group. The group is set to "g" only around the call
		// and then reset, so the current group is the default again afterwards.
		server_.SetActionGroup(u"g");
		server_.RegisterAction(actions_.back().get());
		server_.ResetActionGroup();
	}
	// Returns the thread id Execute reports. It is the calling thread's id when an action ran, and
	// 0 when none was found.
	THREAD_ID Run(IOutputStream* out, const std::u16string& name = u"run")
	{
		WStrMap get, post;
		StrMap params;
		return server_.Execute(name, u"g", get, post, params, out);
	}
	// The returned string is the whole answer, its header block included.
	std::string RunToString(const std::u16string& name = u"run")
	{
		WStrMap get, post;
		StrMap params;
		return server_.ExecuteToString(name, u"g", get, post, params);
	}

	Quenlix server_;
	std::vector<std::unique_ptr<TestAction>> actions_;
};

TEST_F(ActionOutputTest, BufferedBytesGetTheDefaultHeaderInOneStringCall)
{
	Define([this](THREAD_ID tid) { EXPECT_TRUE(server_.Write(tid, "abc")); });
	RecordingStream out;
	THREAD_ID tid = Run(&out);
	// The action runs on the caller's own thread, so the id it is given matches the caller's.
	EXPECT_EQ(server_.GetThreadID(), tid);
	EXPECT_NE(0, tid);
	ASSERT_EQ(1u, out.calls.size());
	EXPECT_EQ(1, out.calls[0].slot);
	// One buffered write ends as a single string-form call of 42 + 3 = 45 bytes.
	EXPECT_EQ(kDefaultHeader + "abc", out.calls[0].bytes);
}

// Each case registers under its own name, because a second registration of a name in the same
// group keeps the first handler.
TEST_F(ActionOutputTest, HeaderRules)
{
	const struct
	{
		const char* name;
		std::function<void(Quenlix&, THREAD_ID)> body;
		std::string sent;
	} cases[] = {
		{"nothing written", [](Quenlix&, THREAD_ID) {}, kDefaultHeader},
		{"own header block",
			[](Quenlix& s, THREAD_ID tid) { s.Write(tid, "Content-type: text/plain\r\nX-A: 1\r\n\r\nhi"); },
			"Content-type: text/plain\r\nX-A: 1\r\n\r\nhi"},
		{"content type then body",
			[](Quenlix& s, THREAD_ID tid) {
				// The header is only settled when the answer goes out, so a content type set
				// before or after the write both end up in the block.
				s.SetContentType(tid, "image/png");
				s.Write(tid, "x");
			},
			"Content-type: image/png\r\n\r\nx"},
		{"second content type replaces the first",
			[](Quenlix& s, THREAD_ID tid) {
				s.SetContentType(tid, "image/png");
				s.Write(tid, "x");
				s.SetContentType(tid, "text/plain");
			},
			"Content-type: text/plain\r\n\r\nx"},
		{"header line after content type",
			[](Quenlix& s, THREAD_ID tid) {
				s.SetContentType(tid, "text/css");
				// Added header lines come before the content-type line in the block.
				s.AddHeader(tid, "Cache-Control: no-cache");
				s.Write(tid, "body");
			},
			"Cache-Control: no-cache\r\nContent-type: text/css\r\n\r\nbody"},
		{"header line alone closes the block",
			[](Quenlix& s, THREAD_ID tid) {
				s.AddHeader(tid, "Status: 404 Not Found");
				s.Write(tid, "gone");
			},
			"Status: 404 Not Found\r\n\r\ngone"},
		{"content type replaces the block with its header lines",
			[](Quenlix& s, THREAD_ID tid) {
				s.AddHeader(tid, "L: 1");
				// Here the second content type drops the earlier "L: 1" line as well as the first
				// type.
				s.SetContentType(tid, "a/b");
				s.Write(tid, "x");
				s.SetContentType(tid, "c/d");
			},
			"Content-type: c/d\r\n\r\nx"},
		{"content type behind a header line only goes in front",
			[](Quenlix& s, THREAD_ID tid) {
				s.SetContentType(tid, "a/b");
				s.Write(tid, "x");
				// With a header line added after the first type, the second type is only put in
				// front, and both types stay in the block.
				s.AddHeader(tid, "L: 1");
				s.SetContentType(tid, "c/d");
			},
			"Content-type: c/d\r\nL: 1\r\nContent-type: a/b\r\n\r\nx"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Quenlix& s = server_;
		auto body = c.body;
		// The case body is copied into the handler rather than reached through the loop variable.
		Define([&s, body](THREAD_ID tid) { body(s, tid); }, Utf8ToWide(c.name));
		RecordingStream out;
		Run(&out, Utf8ToWide(c.name));
		EXPECT_EQ(c.sent, out.Text());
		// Whatever the header rules did, the whole answer still leaves in one string-form call.
		ASSERT_EQ(1u, out.calls.size());
		EXPECT_EQ(1, out.calls[0].slot);
	}
}

TEST_F(ActionOutputTest, LongPendingOutputGoesInPiecesOf8192)
{
	Define([this](THREAD_ID tid) { server_.Write(tid, std::string(20000, 'z')); });
	RecordingStream out;
	Run(&out);
	// 42 + 20000 = 20042 bytes go out in pointer-form pieces: 8192 + 8192 + 3658.
	EXPECT_EQ((std::vector<size_t>{8192, 8192, 3658}), out.Sizes());
	for (const auto& call : out.calls)
		EXPECT_EQ(0, call.slot);
	EXPECT_EQ(kDefaultHeader + std::string(20000, 'z'), out.Text());
}

TEST_F(ActionOutputTest, UnbufferedWriteSendsPendingBytesFirstThenTheData)
{
	Define([this](THREAD_ID tid) {
		server_.Write(tid, "pending");
		EXPECT_TRUE(server_.Write(tid, std::string(10000, 'd'), false));
	});
	RecordingStream out;
	Run(&out);
	// The buffered "pending" leaves first as one string call of 42 + 7 = 49 bytes. The 10000
	// unbuffered bytes then go as 8192 + 1808.
	EXPECT_EQ(kDefaultHeader + "pending" + std::string(10000, 'd'), out.Text());
	// Pending bytes as one string, data in pieces, then the final (empty) flush.
	EXPECT_EQ((std::vector<size_t>{kDefaultHeader.size() + 7, 8192, 1808, 0}), out.Sizes());
	EXPECT_EQ(1, out.calls[0].slot);
	EXPECT_EQ(0, out.calls[1].slot);
	EXPECT_EQ(1, out.calls[3].slot);
}

TEST_F(ActionOutputTest, AnOwnHeaderBlockIsTheOnlyHeaderOfUnbufferedWrites)
{
	// The header buffered, the body sent in pieces as it is made: the later
	// pieces are body, with no default header between them.
	Define([this](THREAD_ID tid) {
		// A complete header block written first makes the server add no default header. The
		// unbuffered writes send it ahead of their own data.
		server_.Write(tid, "Content-type: application/octet-stream\r\n\r\n");
		EXPECT_TRUE(server_.Write(tid, std::string("first"), false));
		EXPECT_TRUE(server_.Write(tid, std::string("second"), false));
		server_.Write(tid, "last");
	});
	RecordingStream out;
	Run(&out);
	EXPECT_EQ("Content-type: application/octet-stream\r\n\r\nfirstsecondlast", out.Text());
}

TEST_F(ActionOutputTest, NestedExecuteToStringReturnsTheInnerOutputAndRebindsTheOuterStream)
{
	Define([this](THREAD_ID tid) { server_.Write(tid, "inner"); }, u"inner");
	std::string inner;
	Define([this, &inner](THREAD_ID tid) {
		// Buffered before the nested run, this text reaches neither the inner result nor the outer
		// stream.
		server_.Write(tid, "lost");
		inner = RunToString(u"inner");
		server_.Write(tid, "after");
	});
	RecordingStream out;
	Run(&out);
	// The inner result carries its own default header.
	EXPECT_EQ(kDefaultHeader + "inner", inner);
	// The inner run reset the pending bytes; the outer answer still gets its header.
	EXPECT_EQ(kDefaultHeader + "after", out.Text());
}

TEST_F(ActionOutputTest, NestedCallsKeepTheOuterHeaderWhetherSetSentOrNone)
{
	Define([this](THREAD_ID tid) {
		server_.SetContentType(tid, "text/plain");
		server_.Write(tid, "inner");
	}, u"inner");
	const struct
	{
		const char* name;
		std::function<void(THREAD_ID)> before;
		std::string expected;
	} cases[] = {
		{"nothing given", [](THREAD_ID) {}, kDefaultHeader + "after"},
		{"type set", [this](THREAD_ID tid) { server_.SetContentType(tid, "image/png"); },
			"Content-type: image/png\r\n\r\nafter"},
		{"type and line", [this](THREAD_ID tid) {
			 server_.SetContentType(tid, "image/png");
			 server_.AddHeader(tid, "X-A: 1");
		 },
			"X-A: 1\r\nContent-type: image/png\r\n\r\nafter"},
		{"header sent", [this](THREAD_ID tid) {
			 server_.Write(tid, "sent ");
			 // A zero-length unbuffered write pushes out the buffered "sent " together with the
			 // header, so the header counts as sent before the nested run.
			 server_.Write(tid, nullptr, 0, false);
		 },
			kDefaultHeader + "sent after"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string inner;
		// A distinct name per case keeps each case's outer handler from being shadowed by an
		// earlier one.
		const std::u16string name = u"outer-" + server_.Utf8ToWide(c.name);
		Define([this, &c, &inner](THREAD_ID tid) {
			c.before(tid);
			server_.Write(tid, "lost");
			inner = RunToString(u"inner");
			server_.Write(tid, "after");
		}, name);
		RecordingStream out;
		Run(&out, name);
		// The inner run gets its own text/plain header whatever state the outer run left.
		EXPECT_EQ("Content-type: text/plain\r\n\r\ninner", inner);
		EXPECT_EQ(c.expected, out.Text());
	}
}

TEST_F(ActionOutputTest, TheThreadsQueriesAreReleasedAfterTheActionBeforeTheFlush)
{
	services_test::RecordingEngine engine;
	server_.RegisterDatabaseEngine("recording", &engine);
	ASSERT_TRUE(server_.OpenDatabase("action.db", 42, "recording"));
	// -1 marks a count that was never sampled.
	int releasedDuringAction = -1;
	Define([&](THREAD_ID tid) {
		ASSERT_NE(nullptr, server_.GetDatabase(tid, 42));
		// Sampled while the action still runs, before any release.
		releasedDuringAction = engine.counts.releasedOwned.load();
	});
	// The stream sees the release already done when the flush reaches it.
	struct ProbeStream : CStringOutputStream
	{
		explicit ProbeStream(services_test::ConnectionCounts& c) : counts(c) {}
		// The string-form write is the final flush here, so this samples the release count at the
		// moment the answer leaves.
		void Write(const std::string& data) override
		{
			releasedAtFlush = counts.releasedOwned.load();
			CStringOutputStream::Write(data);
		}
		using CStringOutputStream::Write;
		services_test::ConnectionCounts& counts;
		int releasedAtFlush = -1;
	} out(engine.counts);
	Run(&out);
	EXPECT_EQ(0, releasedDuringAction);
	// Zero during the action and one at the flush: the release falls between the action's end and
	// the flush.
	EXPECT_EQ(1, out.releasedAtFlush);
	// The connection itself stays with the thread until CloseThreadDatabases, which closes exactly
	// one.
	server_.CloseThreadDatabases(server_.GetThreadID());
	EXPECT_EQ(1, engine.counts.closed.load());
}

TEST_F(ActionOutputTest, UnknownActionOrGroupRunsNothing)
{
	CaptureLog(server_);
	Define([](THREAD_ID) { ADD_FAILURE() << "must not run"; });
	RecordingStream out;
	WStrMap get, post;
	StrMap params;
	// An unknown name in a known group, and a known name in an unknown group, both give thread id
	// 0. Neither touches the stream or the log.
	EXPECT_EQ(0, server_.Execute(u"missing", u"g", get, post, params, &out));
	EXPECT_EQ(0, server_.Execute(u"run", u"other", get, post, params, &out));
	EXPECT_EQ("", server_.ExecuteToString(u"missing", u"g", get, post, params));
	EXPECT_TRUE(out.calls.empty());
	EXPECT_TRUE(LoggedLines(server_).empty());
}

TEST_F(ActionOutputTest, ThrowingStreamIsLoggedAndTurnsIntoOutputStreamError)
{
	CaptureLog(server_);
	THREAD_ID seen = 0;
	Define([this, &seen](THREAD_ID tid) {
		seen = tid;
		server_.Write(tid, "abc");
	});
	RecordingStream out;
	// The very first stream call throws, so nothing is delivered.
	out.throwOnCalls = {0};
	try
	{
		Run(&out);
		ADD_FAILURE() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		// The stream's own exception text does not come through; the run throws its own
		// runtime_error instead.
		EXPECT_STREQ("OutputStream error", e.what());
	}
	EXPECT_EQ((std::vector<LogLine>{{LL_INFO, "Sending data failed"}}), LoggedLines(server_));
	// The binding is gone again: an unbuffered write finds no stream.
	EXPECT_TRUE(server_.Write(seen, std::string("x"), false));
	// An unbuffered write with no bound stream still returns true but logs this line.
	EXPECT_EQ(LogLine({LL_ERROR, "Couldn't find THREAD_ID - cached=true"}), LoggedLines(server_).back());
}

// A peer that has gone fails every later write: the run says so once, and
// the next run on the thread says so again.
TEST_F(ActionOutputTest, FailedSendsAreLoggedOncePerRunAndPendingBytesAreDropped)
{
	CaptureLog(server_);
	Define([this](THREAD_ID tid) {
		// With the header, 9042 bytes are pending. Only the first 8192 reach the stream before it
		// throws, and the remaining 850 are dropped.
		server_.Write(tid, std::string(9000, 'p'));
		EXPECT_FALSE(server_.Write(tid, std::string(9000, 'd'), false));
		// Each of these 50 writes makes an empty pending call and a data call. With the two
		// before, that gives 2 + 100 = 102 failing calls at indexes 0..101.
		for (int i = 0; i < 50; ++i)
			EXPECT_FALSE(server_.Write(tid, std::string(100, 'm'), false));
		// Emptied all the same: the final flush sends nothing more.
	});
	RecordingStream out;
	// Pending part, data part, then each write's empty pending part and its
	// data: all fail; the final flush succeeds.
	for (int i = 0; i < 102; ++i)
		out.throwOnCalls.insert(i);
	// The run still completes and reports a thread id despite 102 failed sends.
	EXPECT_NE(0, Run(&out));
	EXPECT_EQ((std::vector<LogLine>{{LL_INFO, "Sending data failed"}}), LoggedLines(server_));
	// 102 failing calls plus the final empty flush, which succeeds, make 103.
	ASSERT_EQ(103u, out.Sizes().size());
	EXPECT_EQ(8192u, out.Sizes()[0]);
	EXPECT_EQ(0u, out.Sizes().back());

	RecordingStream again;
	again.throwOnCalls = out.throwOnCalls;
	EXPECT_NE(0, Run(&again));
	// The once-per-run logging starts over, so a second failing run on the same thread adds
	// exactly one more line.
	EXPECT_EQ(2u, LoggedLines(server_).size());
}

// Whatever an action throws, before or after part of its answer went out:
// one line names it, its unsent bytes are dropped, an answer that had not
// begun becomes the failure answer, and the binding is restored.
TEST_F(ActionOutputTest, ThrowingActionIsAnsweredAndLoggedAndRestoresTheBinding)
{
	// The answer a throwing action gets when nothing had gone out yet: a 500 status line, the
	// default content type and a short text.
	const std::string kFailed =
		"Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\n"
		"Error: The action failed.";
	const struct
	{
		const char16_t* name;
		bool sendFirst;  // "sent" goes out before the throw
		std::function<void()> thrower;
		std::string what;
		std::string answer;
	} cases[] = {
		{u"logic_error", false, [] { throw std::logic_error("action failed"); }, "action failed", kFailed},
		{u"int", false, [] { throw 42; }, "an exception that is not a std::exception", kFailed},
		{u"after_a_send", true, [] { throw std::runtime_error("late"); }, "late", kDefaultHeader + "sent"},
	};
	CaptureLog(server_);
	for (const auto& c : cases)
	{
		const std::string name = WideToUtf8(c.name);
		SCOPED_TRACE(name);
		THREAD_ID seen = 0;
		Define([&](THREAD_ID tid) {
			seen = tid;
			if (c.sendFirst)
				server_.Write(tid, std::string("sent"), false);
			server_.Write(tid, "never sent");
			c.thrower();
		}, c.name);
		RecordingStream out;
		// The captured log keeps growing across cases, so only lines after this count are
		// compared.
		const size_t before = LoggedLines(server_).size();
		// A throwing action still yields a nonzero thread id rather than an exception from Run.
		EXPECT_NE(0, Run(&out, c.name));
		EXPECT_EQ(c.answer, out.Text());
		// With the binding restored, this write finds no stream and produces the second expected
		// log line.
		EXPECT_TRUE(server_.Write(seen, std::string("x"), false));
		const std::vector<LogLine> lines = LoggedLines(server_);
		EXPECT_EQ((std::vector<LogLine>{{LL_ERROR, "Action [" + name + "] threw: " + c.what},
					  {LL_ERROR, "Couldn't find THREAD_ID - cached=true"}}),
			std::vector<LogLine>(lines.begin() + static_cast<long>(before), lines.end()));
	}
}

TEST_F(ActionOutputTest, ThrowingInnerActionGivesItsFailureTextAndRebindsTheOuterStream)
{
	Define([](THREAD_ID) { throw std::runtime_error("inner failed"); }, u"inner");
	std::string inner;
	Define([this, &inner](THREAD_ID tid) {
		inner = RunToString(u"inner");
		server_.Write(tid, std::string("outer"), false);
	});
	RecordingStream out;
	Run(&out);
	// find returning 0 checks that the inner result starts with the 500 status line.
	EXPECT_EQ(0u, inner.find("Status: 500 Internal Server Error\r\n")) << inner;
	// The inner failure leaves the outer stream's binding and header untouched.
	EXPECT_EQ(kDefaultHeader + "outer", out.Text());
}

TEST_F(ActionOutputTest, WritesOutsideAnActionAreRefusedOrIgnored)
{
	CaptureLog(server_);
	// An id that no run has bound.
	const THREAD_ID stranger = 987654;
	// An empty buffered write has nothing to keep, so it succeeds and logs nothing.
	EXPECT_TRUE(server_.Write(stranger, std::string(), true));  // nothing to buffer
	// A non-empty buffered write for an unbound thread fails and logs with cached=false. The
	// unbuffered one returns true and logs cached=true.
	EXPECT_FALSE(server_.Write(stranger, std::string("x"), true));
	EXPECT_TRUE(server_.Write(stranger, std::string("x"), false));
	EXPECT_EQ((std::vector<LogLine>{{LL_ERROR, "Couldn't find THREAD_ID - cached=false"},
				  {LL_ERROR, "Couldn't find THREAD_ID - cached=true"}}),
		LoggedLines(server_));
}

TEST_F(ActionOutputTest, RegistrationKeepsTheFirstHandlerOfANameInItsGroup)
{
	std::string ran;
	TestAction first(u"run", [&ran](THREAD_ID) { ran += "first"; });
	TestAction second(u"run", [&ran](THREAD_ID) { ran += "second"; });
	TestAction other(u"run", [&ran](THREAD_ID) { ran += "other"; });
	server_.SetActionGroup(u"g");
	server_.RegisterAction(&first);
	// Ignored: "run" in "g" already has a handler.
	server_.RegisterAction(&second);
	server_.SetActionGroup(u"h");
	// The same name in another group is a separate entry.
	server_.RegisterAction(&other);
	server_.ResetActionGroup();

	RecordingStream out;
	Run(&out);
	EXPECT_EQ("first", ran);

	// Unregistering works on the current group and removes the entry of the name.
	EXPECT_FALSE(server_.UnregisterAction(&second));  // current group "" is empty
	server_.SetActionGroup(u"g");
	// Removal goes by the name's entry in the current group, so passing the ignored handler still
	// removes the entry holding "first".
	EXPECT_TRUE(server_.UnregisterAction(&second));
	// The entry is gone, so nothing is left to remove for "first".
	EXPECT_FALSE(server_.UnregisterAction(&first));
	server_.ResetActionGroup();
	// "g" now has no "run", so Run reports 0.
	EXPECT_EQ(0, Run(&out));
	WStrMap get, post;
	StrMap params;
	EXPECT_NE(0, server_.Execute(u"run", u"h", get, post, params, &out));
	EXPECT_EQ("firstother", ran);
}

TEST_F(ActionOutputTest, ThreadsRunActionsIntoTheirOwnStreams)
{
	Define([this](THREAD_ID tid) {
		for (int i = 0; i < 50; ++i)
			server_.Write(tid, std::to_string(tid) + ";");
	});
	const int kThreads = 8;
	std::vector<std::string> texts(kThreads);
	std::vector<THREAD_ID> tids(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		// Each thread makes 20 runs, each into a fresh stream. Only the last round's text and id
		// are kept for the check.
		threads.emplace_back([this, t, &texts, &tids] {
			for (int round = 0; round < 20; ++round)
			{
				CStringOutputStream out;
				tids[t] = Run(&out);
				texts[t] = out.Text();
			}
		});
	}
	for (auto& thread : threads)
		thread.join();
	for (int t = 0; t < kThreads; ++t)
	{
		// Any byte from another thread's run would break the expected 42 + 50 copies of this
		// thread's own id.
		std::string expected = kDefaultHeader;
		for (int i = 0; i < 50; ++i)
			expected += std::to_string(tids[t]) + ";";
		EXPECT_EQ(expected, texts[t]);
	}
}

// A file that counts its releases (uploaded-file ownership).
class CountingFile : public IFile
{
public:
	explicit CountingFile(std::atomic<int>& released) : released_(released) {}
	// The file deletes itself, so each instance must be heap-allocated and released exactly once.
	// The counter lives outside it and stays readable afterwards.
	void Release() override
	{
		++released_;
		delete this;
	}
	unsigned Read(char*, unsigned) override { return 0; }
	std::string Read(unsigned) override { return ""; }
	unsigned Write(const char*, unsigned) override { return 0; }
	unsigned Write(const std::string&) override { return 0; }
	bool Seek(int64_t) override { return false; }
	int64_t Size() override { return 0; }
	bool ZeroRange(int64_t, int64_t) override { return false; }
	bool Flush() override { return false; }
	std::string GetName() override { return ""; }
	std::u16string GetNameWide() override { return u""; }

private:
	std::atomic<int>& released_;
};

TEST_F(ActionOutputTest, UploadedFilesLiveUntilTheirKeyIsReleased)
{
	// On a fresh server, keys start at 0 and go up by one per call.
	EXPECT_EQ(0, server_.NewPostFileKey());
	EXPECT_EQ(1, server_.NewPostFileKey());
	POSTFILE_KEY key = server_.NewPostFileKey();
	EXPECT_EQ(2, key);

	std::atomic<int> released{0};
	PostFileEntry entry;
	entry.file = new CountingFile(released);
	entry.name = u"photo.png";
	entry.content_type = u"image/png";
	server_.StorePostFile(key, "upload", entry);
	PostFileEntry other = entry;
	// The copy keeps name and content type but gets a file of its own, so the key holds two files
	// to release.
	other.file = new CountingFile(released);
	server_.StorePostFile(key, "second", other);

	PostFileEntry found = server_.FindPostFile(key, "upload");
	EXPECT_EQ(entry.file, found.file);
	EXPECT_EQ(u"photo.png", found.name);
	EXPECT_EQ(u"image/png", found.content_type);
	// An unknown name under a known key, and an unknown key, both give an entry with a null file.
	EXPECT_EQ(nullptr, server_.FindPostFile(key, "missing").file);
	EXPECT_EQ(nullptr, server_.FindPostFile(99, "upload").file);

	server_.ReleasePostFiles(key);
	// Releasing the key releases both stored files. Afterwards a lookup gives an empty entry.
	EXPECT_EQ(2, released.load());
	PostFileEntry gone = server_.FindPostFile(key, "upload");
	EXPECT_EQ(nullptr, gone.file);
	EXPECT_EQ(u"", gone.name);
	EXPECT_EQ(u"", gone.content_type);
	server_.ReleasePostFiles(key);  // nothing left: no double release
	EXPECT_EQ(2, released.load());
}

TEST_F(ActionOutputTest, ReplacingAnUploadedFileReleasesTheOneItReplaces)
{
	std::atomic<int> released{0};
	POSTFILE_KEY key = server_.NewPostFileKey();
	PostFileEntry first;
	first.file = new CountingFile(released);
	server_.StorePostFile(key, "f", first);
	// Storing the pointer already held under the name releases nothing.
	server_.StorePostFile(key, "f", first);  // the same file again stays
	EXPECT_EQ(0, released.load());
	PostFileEntry second;
	second.file = new CountingFile(released);
	server_.StorePostFile(key, "f", second);
	// A different file under the same name releases the one it replaces, bringing the count to 1.
	// Releasing the key then releases the second, bringing it to 2.
	EXPECT_EQ(1, released.load());
	EXPECT_EQ(second.file, server_.FindPostFile(key, "f").file);
	server_.ReleasePostFiles(key);
	EXPECT_EQ(2, released.load());
}

TEST_F(ActionOutputTest, ReleaseObjectIgnoresNull)
{
	server_.ReleaseObject(nullptr);
	std::atomic<int> released{0};
	server_.ReleaseObject(new CountingFile(released));
	EXPECT_EQ(1, released.load());
}

TEST(StringOutputStreamTest, CollectsBothWriteForms)
{
	CStringOutputStream out;
	// The error-stream flag and an embedded NUL are both kept, which is why the expected string is
	// built with an explicit length of 6.
	out.Write("ab\0c", 4, true);
	out.Write(std::string("de"));
	EXPECT_EQ(std::string("ab\0cde", 6), out.Text());
}

}  // namespace

// ---- Runs whose caller gives the answer's end ------------------------------

namespace
{
// Records what the end of the answer was handed; can be told to throw.
class RecordingEnd : public IAnswerEnd
{
public:
	// Each call is recorded before any throw, so a failing end still shows what it was handed.
	void WriteLast(const char* data, size_t length) override
	{
		lasts.emplace_back(data, length);
		if (fail)
			throw std::runtime_error("peer went away");
	}
	std::vector<std::string> lasts;
	bool fail = false;
};
}  // namespace

TEST_F(ActionOutputTest, TheEndGetsTheLastPieceOfTheOutermostRunOnly)
{
	const std::string big(20000, 'b');
	struct Case
	{
		const char* what;
		std::function<void(Quenlix&, THREAD_ID)> body;
		std::vector<std::string> streamed;  // what the stream gets, call by call
		std::string last;                   // what the end gets, once
	};
	// In the long case, 20042 bytes go as two streamed pieces of 8192, and the end carries the
	// last 3658 from offset 16384. After an unbuffered write the stream has already carried the
	// header and data, so the end receives an empty piece.
	const std::vector<Case> cases = {
		{"a small answer leaves with the end", [](Quenlix& s, THREAD_ID tid) { s.Write(tid, "hi"); }, {},
			kDefaultHeader + "hi"},
		{"nothing written: the header alone", [](Quenlix&, THREAD_ID) {}, {}, kDefaultHeader},
		{"a long answer goes in pieces, the last with the end",
			[&big](Quenlix& s, THREAD_ID tid) { s.Write(tid, big); },
			{(kDefaultHeader + big).substr(0, 8192), (kDefaultHeader + big).substr(8192, 8192)},
			(kDefaultHeader + big).substr(16384)},
		{"sent while running: the end carries no bytes",
			[](Quenlix& s, THREAD_ID tid) { s.Write(tid, std::string("now"), false); }, {kDefaultHeader, "now"},
			""},
		{"a nested run never touches the end",
			[](Quenlix& s, THREAD_ID tid) {
				WStrMap get, post;
				StrMap params;
				s.Write(tid, s.ExecuteToString(u"inner", u"g", get, post, params));
			},
			// The inner text begins with its header: the outer answer gets none in front.
			{}, kDefaultHeader + "in"},
	};
	Define([this](THREAD_ID tid) { server_.Write(tid, "in"); }, u"inner");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Every case registers under "last" and is unregistered at the end of its pass. Otherwise
		// the first registration would win and later cases would run the first body.
		Define([this, &c](THREAD_ID tid) { c.body(server_, tid); }, u"last");
		RecordingStream out;
		RecordingEnd end;
		WStrMap get, post;
		StrMap params;
		// Passing an end object makes the last piece of the outermost answer go to WriteLast, not
		// to the stream.
		EXPECT_NE(0u, server_.actions().Run(ActionCall{u"last", u"g", get, post, params}, &out, &end));
		std::vector<std::string> streamed;
		for (const RecordingStream::Call& call : out.calls)
			streamed.push_back(call.bytes);
		EXPECT_EQ(c.streamed, streamed);
		EXPECT_EQ(std::vector<std::string>{c.last}, end.lasts);
		server_.SetActionGroup(u"g");
		server_.UnregisterAction(actions_.back().get());
		server_.ResetActionGroup();
	}
}

TEST_F(ActionOutputTest, AnUnknownActionLeavesTheEndAloneAndAFailedEndIsAnOutputStreamError)
{
	CaptureLog(server_);
	RecordingStream out;
	RecordingEnd end;
	WStrMap get, post;
	StrMap params;
	// An unknown action gives 0 and calls neither the stream nor the end.
	EXPECT_EQ(0u, server_.actions().Run(ActionCall{u"none", u"g", get, post, params}, &out, &end));
	EXPECT_TRUE(end.lasts.empty());
	EXPECT_TRUE(out.calls.empty());

	Define([this](THREAD_ID tid) { server_.Write(tid, "abc"); });
	// A throwing end is logged once and turned into the same "OutputStream error" exception as a
	// throwing stream.
	end.fail = true;
	try
	{
		server_.actions().Run(ActionCall{u"run", u"g", get, post, params}, &out, &end);
		ADD_FAILURE() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ("OutputStream error", e.what());
	}
	EXPECT_EQ((std::vector<LogLine>{{LL_INFO, "Sending data failed"}}), LoggedLines(server_));
	// The 45-byte answer fits in one piece, so the end was handed all of it and the stream
	// nothing.
	EXPECT_EQ(std::vector<std::string>{kDefaultHeader + "abc"}, end.lasts);
	EXPECT_TRUE(out.calls.empty());
}
