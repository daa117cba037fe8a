// ExchangeCommand and the password search against the scripted backend double
// on 127.0.0.1:35623: the bytes on the wire, replies in pieces, the failures
// and the tries they wait out, and the two process-wide flags.
#include "gui/backend_connection.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include "gui/program_dir.h"
#include "platform/process_paths.h"
#include "tests/gui/exchange_fixture.h"
#include "tests/support/test_clock.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	// Unlike the commands test, the command goes into the script unescaped; the steps spell bytes
	// as "%05" and the like.
	std::string Rule(const std::string& command, const std::string& steps)
	{
		return "once\t" + command + "\t" + steps;
	}
	// The four length bytes that Frame puts before n bytes, without the body. LengthBytes(100) +
	// "short" announces 100 bytes but sends 5.
	std::string LengthBytes(uint32_t n)
	{
		return BackendDouble::Frame(std::string(n, 'x')).substr(0, 4);
	}
}

class BackendExchange : public ExchangeFixture
{
};

// A request is the command, "#pw=" and the password, then "&" and the parameters only when there
// are any. The third argument false reads pw.txt, and 4 is the number of tries.
TEST_F(BackendExchange, RequestBytesWithAndWithoutParameters)
{
	WriteProgramDirFile("pw.txt", "secret");
	BackendDouble backend(Rule("STATUS", "reply:one") + "\n" + Rule("GET LOGDATA", "reply:two"));
	ASSERT_TRUE(backend.Running());
	EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, platform::SystemClock()), "one");
	EXPECT_EQ(ExchangeCommand("GET LOGDATA", "a=1", false, 4, platform::SystemClock()), "two");
	EXPECT_EQ(backend.Requests(),
		(std::vector<std::string>{BackendDouble::Frame("STATUS#pw=secret"), BackendDouble::Frame("GET LOGDATA#pw=secret&a=1")}));
}

// No password file is written, so the password sent is empty and each file's search prints one
// line.
TEST_F(BackendExchange, MissingPasswordSendsEmptyOneAndSaysSo)
{
	BackendDouble backend(Rule("STATUS", "reply:OK") + "\n" + Rule("NEW SERVER", "reply:OK"));
	ASSERT_TRUE(backend.Running());
	testing::internal::CaptureStdout();
	EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, platform::SystemClock()), "OK");
	EXPECT_EQ(ExchangeCommand("NEW SERVER", "ident=x", true, 4, platform::SystemClock()), "OK");
	const std::string out = testing::internal::GetCapturedStdout();
	// Each line names the file and every place it was looked for.
	const std::string statusLine = "Could not load password file! pw.txt is in none of: " + ProgramDirFile("pw.txt") +
		" pw.txt /usr/local/var/wendro/pw.txt /var/wendro/pw.txt /var/lib/wendro/pw.txt /usr/var/tessovar/pw.txt\n";
	const std::string changeLine = "Could not load password file! pw_change.txt is in none of: " +
		ProgramDirFile("pw_change.txt") + " pw_change.txt /usr/local/var/wendro/pw_change.txt" +
		" /var/wendro/pw_change.txt /var/lib/wendro/pw_change.txt /usr/var/tessovar/pw_change.txt\n";
	EXPECT_EQ(out, statusLine + changeLine);
	EXPECT_EQ(backend.Requests(),
		(std::vector<std::string>{BackendDouble::Frame("STATUS#pw="), BackendDouble::Frame("NEW SERVER#pw=&ident=x")}));
}

// The file is sent exactly as read, with its "\r\n" and no trimming. The flag true picks
// pw_change.txt, not pw.txt.
TEST_F(BackendExchange, PasswordSentVerbatimWithItsLineEnd)
{
	WriteProgramDirFile("pw_change.txt", "p w\r\n");
	WriteProgramDirFile("pw.txt", "status-only");
	BackendDouble backend(Rule("1GET BACKUP DIRS", "reply:"));
	ASSERT_TRUE(backend.Running());
	ExchangeCommand("1GET BACKUP DIRS", "", true, 4, platform::SystemClock());
	EXPECT_EQ(backend.Requests(), std::vector<std::string>{BackendDouble::Frame("1GET BACKUP DIRS#pw=p w\r\n")});
}

TEST_F(BackendExchange, RepliesInPiecesAreReadWhole)
{
	const std::string body3000 = [] {
		std::string b;
		for (int i = 0; i < 3000; ++i)
			b += static_cast<char>('a' + i % 26);
		return b;
	}();
	static const struct
	{
		const char* name;
		std::string steps;
		std::string reply;
	} cases[] = {
		{"length split over two reads", "raw:%05%00\tdelay:150\traw:%00%00hello", "hello"},
		{"3000 bytes in pieces, trailing bytes dropped",
			"pieces:700:40\traw:" + BackendDouble::Escape(BackendDouble::Frame(body3000) + "TRAILING"), body3000},
		{"NUL bytes kept", "reply:a%00b%00", std::string("a\0b\0", 4)},
		{"body held back longer than one wait", "raw:%03%00%00%00a\tdelay:700\traw:bc", "abc"},
	};
	// The length arrives in two reads, little-endian (05 00 | 00 00 gives 5). Bytes past the
	// announced length are dropped. NULs stay in the reply. A 700 ms pause within the body fits
	// inside the 4 tries.
	for (const auto& c : cases)
	{
		BackendDouble backend(Rule("STATUS", c.steps));
		ASSERT_TRUE(backend.Running());
		EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, platform::SystemClock()), c.reply) << c.name;
		EXPECT_FALSE(lastExchangeFailed) << c.name;
		EXPECT_FALSE(exchangeBusy) << c.name;
	}
}

// After a zero length the exchange does not wait for more bytes. The flag is set beforehand, so
// this shows a success clears it.
TEST_F(BackendExchange, ZeroLengthReplyIsAnEmptySuccess)
{
	lastExchangeFailed = true;
	BackendDouble backend(Rule("STATUS", "raw:%00%00%00%00\tsilent"));
	ASSERT_TRUE(backend.Running());
	EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, platform::SystemClock()), "");
	EXPECT_FALSE(lastExchangeFailed);
	EXPECT_FALSE(exchangeBusy);
}

TEST_F(BackendExchange, FailuresGiveEmptyResultAndSetTheFlag)
{
	static const struct
	{
		const char* name;
		std::string steps;
	} cases[] = {
		{"close before the reply", "close"},
		{"close inside the length", "raw:%05%00"},
		{"length larger than what follows", "raw:" + BackendDouble::Escape(LengthBytes(100) + "short")},
		{"no rule: closed without a reply", ""},
	};
	for (const auto& c : cases)
	{
		// With empty steps only "OTHER" has a rule, so the double closes the STATUS connection
		// without a reply.
		BackendDouble backend(c.steps.empty() ? Rule("OTHER", "reply:x") : Rule("STATUS", c.steps));
		ASSERT_TRUE(backend.Running());
		// Time stands still: only the closed connection can end the exchange.
		test_support::TestClock clock;
		const int64_t start = clock.NowMs();
		EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, clock), "") << c.name;
		EXPECT_TRUE(lastExchangeFailed) << c.name;
		EXPECT_FALSE(exchangeBusy) << c.name;
		EXPECT_EQ(clock.NowMs(), start) << c.name << ": a closed connection fails at once";
		// Each failure comes after a single request: the exchange never sends it again.
		EXPECT_EQ(backend.Requests().size(), 1u) << c.name;
	}
}

TEST_F(BackendExchange, NothingListeningFailsWithinTheTries)
{
	// A refused connect is a completed one: no try has to run out.
	test_support::TestClock clock;
	const int64_t start = clock.NowMs();
	EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, clock), "");
	EXPECT_TRUE(lastExchangeFailed);
	EXPECT_FALSE(exchangeBusy);
	EXPECT_EQ(clock.NowMs(), start);
}

// Tries bound how long the exchange waits without reading anything. Here 3 tries with no reply and
// 2 tries after a partial body both end in failure.
TEST_F(BackendExchange, SilentBackendFailsAfterTriesTimesHalfASecond)
{
	static const struct
	{
		const char* name;
		std::string steps;
		unsigned tries;
	} cases[] = {
		{"no reply at all", "silent", 3},
		{"reply stops after the length", "raw:%05%00%00%00ab\tsilent", 2},
	};
	for (const auto& c : cases)
	{
		BackendDouble backend(Rule("STATUS", c.steps));
		ASSERT_TRUE(backend.Running());
		TryCountingClock clock;
		const int64_t start = clock.NowMs();
		EXPECT_EQ(ExchangeCommand("STATUS", "", false, c.tries, clock), "") << c.name;
		EXPECT_TRUE(lastExchangeFailed) << c.name;
		EXPECT_FALSE(exchangeBusy) << c.name;
		// Several tries still send only one request; a try is a wait, not a resend.
		EXPECT_EQ(backend.CountRequests("STATUS#"), 1u) << c.name;
		// It ends on `tries` whole waits of 500 ms in a row with nothing read;
		// before them at most the connect's wait and the wait for the first bytes.
		const std::vector<int64_t> waits = clock.Waits();
		ASSERT_GE(waits.size(), c.tries) << c.name;
		EXPECT_LE(waits.size(), c.tries + 2) << c.name;
		for (int64_t ms : waits)
			EXPECT_EQ(ms, 500) << c.name << ": every try is a fresh wait of 500 ms";
		EXPECT_GE(clock.NowMs() - start, 500 * static_cast<int64_t>(c.tries)) << c.name;
	}
}

// Every byte of the 100 MiB fill must read back as 'A', with no length cap and no lost piece.
TEST_F(BackendExchange, HundredMegabyteReplyReadWhole)
{
	const size_t size = 100u << 20;
	BackendDouble backend(Rule("STATUS", "fill:" + std::to_string(size) + ":41"));
	ASSERT_TRUE(backend.Running());
	const std::string reply = ExchangeCommand("STATUS", "", false, 4, platform::SystemClock());
	EXPECT_FALSE(lastExchangeFailed);
	ASSERT_EQ(reply.size(), size);
	EXPECT_EQ(reply.find_first_not_of('A'), std::string::npos);
}

// The outer STATUS reply is held back 700 ms, and the handler queued with CallAfter runs during
// that wait, so events are served while waiting. The nested exchange sees exchangeBusy set and
// clears it when it ends, even though the outer one is still waiting.
TEST_F(BackendExchange, BusyWhileWaitingAndHandlersRunInsideTheWait)
{
	WriteProgramDirFile("pw.txt", "s");
	BackendDouble backend(Rule("STATUS", "delay:700\treply:outer") + "\n" + Rule("SET PAUSE", "reply:inner"));
	ASSERT_TRUE(backend.Running());
	bool busyInside = false;
	std::string innerReply;
	bool busyAfterInner = true;
	wxAppConsole::GetInstance()->CallAfter([&] {
		busyInside = exchangeBusy;
		innerReply = ExchangeCommand("SET PAUSE", "", false, 4, platform::SystemClock());
		busyAfterInner = exchangeBusy;  // a plain flag: the nested exchange cleared it
	});
	EXPECT_EQ(ExchangeCommand("STATUS", "", false, 4, platform::SystemClock()), "outer");
	EXPECT_TRUE(busyInside);
	EXPECT_EQ(innerReply, "inner");
	EXPECT_FALSE(busyAfterInner);
	EXPECT_FALSE(exchangeBusy);
	EXPECT_FALSE(lastExchangeFailed);
}

class BackendPassword : public ExchangeFixture
{
};

TEST_F(BackendPassword, ProgramDirectoryCopyComesFirst)
{
	WriteProgramDirFile("pw.txt", "from-program-dir");
	WriteCurrentDirFile("pw.txt", "from-current-dir");
	EXPECT_EQ(LoadBackendPassword(false), "from-program-dir");
}

TEST_F(BackendPassword, CurrentDirectoryWhenProgramDirectoryHasNone)
{
	// Nine bytes are written, but the password ends at the NUL: "cwd".
	WriteCurrentDirFile("pw_change.txt", "cwd\0after", 9);
	EXPECT_EQ(LoadBackendPassword(true), "cwd");  // up to the first NUL
}

// An empty file stops the search: the current directory's copy is never read.
TEST_F(BackendPassword, EmptyFileStopsTheSearchAndIsNotCached)
{
	WriteProgramDirFile("pw.txt", "");
	WriteCurrentDirFile("pw.txt", "never-reached");
	testing::internal::CaptureStdout();
	EXPECT_EQ(LoadBackendPassword(false), "");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not load password file! " + ProgramDirFile("pw.txt") + " is empty.\n");
	WriteProgramDirFile("pw.txt", "later");
	EXPECT_EQ(LoadBackendPassword(false), "later");  // nothing was cached: searched again
}

// After one read, later changes to the file or its removal go unseen. Exchanges also use the
// cached value.
TEST_F(BackendPassword, CachedForTheProcessAfterOneRead)
{
	WriteProgramDirFile("pw.txt", "first");
	WriteProgramDirFile("pw_change.txt", "change");
	EXPECT_EQ(LoadBackendPassword(false), "first");
	WriteProgramDirFile("pw.txt", "second");
	EXPECT_EQ(LoadBackendPassword(false), "first");
	RemoveProgramDirFile("pw.txt");
	EXPECT_EQ(LoadBackendPassword(false), "first");
	EXPECT_EQ(LoadBackendPassword(true), "change");  // each file has its own cache

	BackendDouble backend(Rule("STATUS", "reply:OK"));
	ASSERT_TRUE(backend.Running());
	ExchangeCommand("STATUS", "", false, 4, platform::SystemClock());
	EXPECT_EQ(backend.Requests(), std::vector<std::string>{BackendDouble::Frame("STATUS#pw=first")});
}

TEST_F(BackendPassword, ReadingAloneLeavesBothFlags)
{
	WriteProgramDirFile("pw_change.txt", "x");
	// Both values are tried, so the test catches a read that sets either flag and one that clears
	// it.
	for (bool value : {true, false})
	{
		exchangeBusy = value;
		lastExchangeFailed = value;
		LoadBackendPassword(true);
		EXPECT_EQ(exchangeBusy, value);
		EXPECT_EQ(lastExchangeFailed, value);
	}
}

TEST_F(BackendPassword, CandidatesInSearchOrder)
{
	EXPECT_EQ(BackendPasswordCandidates("pw.txt"), (std::vector<std::string>{
		programDirUtf8 + "pw.txt",
		"pw.txt",
		"/usr/local/var/wendro/pw.txt",
		"/var/wendro/pw.txt",
		"/var/lib/wendro/pw.txt",
		"/usr/var/tessovar/pw.txt",
	}));
	// ProgramDirFile joins the program directory and the name with no separator added.
	EXPECT_EQ(ProgramDirFile("pw_change.txt"), programDirUtf8 + "pw_change.txt");
}
