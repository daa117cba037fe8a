// Every backend command over the wire against the backend double: its request
// bytes (command text, password file, parameter text), its tries, and what its
// caller gets for each kind of reply.
#include "gui/backend_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/gui/exchange_fixture.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	// Builds one line of the double's script: the word "once", the escaped command and its steps,
	// joined by tabs.
	std::string Rule(const std::string& command, const std::string& steps)
	{
		return "once\t" + BackendDouble::Escape(command) + "\t" + steps;
	}
	// A step that answers with the given body, escaped for the script.
	std::string Reply(const std::string& body)
	{
		return "reply:" + BackendDouble::Escape(body);
	}
}

// Both password files hold one distinct letter, so each expected request shows which file its
// command reads: "S" from pw.txt, "C" from pw_change.txt.
class BackendCommands : public ExchangeFixture
{
protected:
	void SetUp() override
	{
		ExchangeFixture::SetUp();
		WriteProgramDirFile("pw.txt", "S");
		WriteProgramDirFile("pw_change.txt", "C");
	}
};

// Status and start commands carry pw=S; reading or changing the configuration carries pw=C.
// SaveBackupDirs percent-escapes "&" and "=" in paths and names, while AddNewServer sends its
// ident unescaped. UpdateSettings turns "#" into "$r" and "$" into "$$": "a=1#\nb=$r\n" goes out
// as "a=1$r\nb=$$r\n". GetCapabilityBits sends the same request as GetStatusDetails.
TEST_F(BackendCommands, RequestTextsAndPasswordFiles)
{
	static const struct
	{
		const char* name;
		std::function<void()> call;
		std::string request;
	} cases[] = {
		{"GetBackupDirs", [] { GetBackupDirs(platform::SystemClock()); }, "1GET BACKUP DIRS#pw=C"},
		{"SaveBackupDirs none", [] { SaveBackupDirs({}, platform::SystemClock()); }, "SAVE BACKUP DIRS#pw=C"},
		{"SaveBackupDirs escaped", [] { SaveBackupDirs({{u"/a&b", u"n=1", 5}, {u"/c", u"", 6}}, platform::SystemClock()); },
			"SAVE BACKUP DIRS#pw=C&dir_0=/a%26b&dir_0_name=n%3D1&dir_1=/c&dir_1_name="},
		{"GetStatus", [] { GetStatus(platform::SystemClock()); }, "STATUS#pw=S"},
		{"GetIncrInterval", [] { GetIncrInterval(platform::SystemClock()); }, "GET INCRINTERVALL#pw=S"},
		{"StartFileBackup full", [] { StartFileBackup(true, platform::SystemClock()); }, "START BACKUP FULL#pw=S"},
		{"StartFileBackup incr", [] { StartFileBackup(false, platform::SystemClock()); }, "START BACKUP INCR#pw=S"},
		{"StartImageBackup full", [] { StartImageBackup(true, platform::SystemClock()); }, "START IMAGE FULL#pw=S"},
		{"StartImageBackup incr", [] { StartImageBackup(false, platform::SystemClock()); }, "START IMAGE INCR#pw=S"},
		{"UpdateSettings", [] { UpdateSettings("a=1#\nb=$r\n", platform::SystemClock()); }, "UPDATE SETTINGS a=1$r\nb=$$r\n#pw=C"},
		{"GetLogPoints", [] { GetLogPoints(platform::SystemClock()); }, "GET LOGPOINTS#pw=C"},
		{"GetLogData", [] { GetLogData(7, 2, platform::SystemClock()); }, "GET LOGDATA#pw=C&logid=7&loglevel=2"},
		{"SetPause true", [] { SetPause(true, platform::SystemClock()); }, "PAUSE true#pw=S"},
		{"SetPause false", [] { SetPause(false, platform::SystemClock()); }, "PAUSE false#pw=S"},
		{"AddNewServer unescaped", [] { AddNewServer("a&b=c%", platform::SystemClock()); }, "NEW SERVER#pw=C&ident=a&b=c%"},
		{"GetStatusDetails", [] { GetStatusDetails(platform::SystemClock()); }, "STATUS DETAIL#pw=S"},
		{"GetCapabilityBits", [] { GetCapabilityBits(platform::SystemClock()); }, "STATUS DETAIL#pw=S"},
	};
	// One rule for "*" answers every command with OK, so every case runs against this one backend.
	BackendDouble backend("always\t*\treply:OK");
	ASSERT_TRUE(backend.Running());
	for (const auto& c : cases)
		c.call();
	const std::vector<std::string> requests = backend.Requests();
	// One request per case shows that no call sends its request more than once when the answer is
	// OK.
	ASSERT_EQ(requests.size(), sizeof cases / sizeof cases[0]);
	for (size_t i = 0; i < requests.size(); ++i)
		EXPECT_EQ(requests[i], BackendDouble::Frame(cases[i].request)) << cases[i].name;
}

// Only the exact word "OK" counts as success, so "OK\n" fails: nothing is trimmed. The start
// commands give 1 for OK, 2 for RUNNING and 0 for anything else.
TEST_F(BackendCommands, WordRepliesCompareExactly)
{
	static const struct
	{
		std::string reply;
		bool ok;
		int start;
	} cases[] = {
		{"OK", true, 1},
		{"OK\n", false, 0},
		{"RUNNING", false, 2},
		{"", false, 0},
		{"ERROR", false, 0},
	};
	for (const auto& c : cases)
	{
		std::string script;
		// Six rules, one for each command called below, so every call in this case gets the reply
		// under test.
		for (const char* command : {"SAVE BACKUP DIRS", "UPDATE SETTINGS x=1", "PAUSE true", "NEW SERVER",
				 "START BACKUP INCR", "START IMAGE FULL"})
			script += Rule(command, Reply(c.reply)) + "\n";
		// A new backend for each case, so a rule used up by one case never answers the next.
		BackendDouble backend(script);
		ASSERT_TRUE(backend.Running());
		// A change's answer comes back whole, so a refusal can be shown as given.
		for (const ChangeAnswer& answer : {SaveBackupDirs({}, platform::SystemClock()), UpdateSettings("x=1", platform::SystemClock())})
		{
			EXPECT_EQ(answer.Ok(), c.ok) << c.reply;
			EXPECT_TRUE(answer.reached) << c.reply;
			EXPECT_EQ(answer.reply, c.reply);
		}
		EXPECT_EQ(SetPause(true, platform::SystemClock()), c.ok) << c.reply;
		EXPECT_EQ(AddNewServer("id", platform::SystemClock()), c.ok) << c.reply;
		EXPECT_EQ(StartFileBackup(false, platform::SystemClock()), c.start) << c.reply;
		EXPECT_EQ(StartImageBackup(true, platform::SystemClock()), c.start) << c.reply;
		// A reply that is not OK still completes the exchange, so the failure flag stays clear.
		EXPECT_FALSE(lastExchangeFailed);
	}
}

// The backup dirs reply alternates an id line and a line holding "name|path" or a bare path.
// "3\ndocs|C:\\...\n4\nD:\\" therefore gives two directories, the second with id 4 and path D:\.
// In STATUS, "%2F" in the URL-encoded tail decodes to "/".
TEST_F(BackendCommands, RepliesReadIntoRecords)
{
	BackendDouble backend(
		Rule("1GET BACKUP DIRS", Reply("3\ndocs|C:\\Users\\me\\Documents\n4\nD:\\")) + "\n" +
		Rule("STATUS", Reply("Yesterday 10:00#DONE#100#NP#capa=4&has_server=true&server_url=x%2Fy")) + "\n" +
		Rule("GET INCRINTERVALL", Reply("7800 seconds")) + "\n" +
		Rule("GET LOGPOINTS", Reply("12-Backup of today")) + "\n" +
		Rule("GET LOGDATA", Reply("0-Started\n2-Failed\n")) + "\n" +
		Rule("STATUS DETAIL", Reply(R"({"capability_bits":68,"servers":[{"name":"srv","internet_connection":true}]})")) + "\n" +
		Rule("STATUS DETAIL", Reply(R"({"capability_bits":68,"percent_done":"5"})")));
	ASSERT_TRUE(backend.Running());

	const std::vector<BackupDir> dirs = GetBackupDirs(platform::SystemClock());
	ASSERT_EQ(dirs.size(), 2u);
	EXPECT_EQ(dirs[0].name, u"docs");
	EXPECT_EQ(dirs[1].path, u"D:\\");
	EXPECT_EQ(dirs[1].id, 4);

	const StatusInfo status = GetStatus(platform::SystemClock());
	EXPECT_EQ(status.job, u"DONE");
	EXPECT_EQ(status.capa, 4);
	EXPECT_EQ(status.server_url, u"x/y");

	// "7800 seconds" reads as 7800, the number that leads the reply.
	EXPECT_EQ(GetIncrInterval(platform::SystemClock()), 7800);

	const std::vector<LogEntry> points = GetLogPoints(platform::SystemClock());
	ASSERT_EQ(points.size(), 1u);
	EXPECT_EQ(points[0].id, 12);
	// "0-Started\n2-Failed\n" gives two entries: the final line break adds no empty one.
	EXPECT_EQ(GetLogData(1, 0, platform::SystemClock()).size(), 2u);

	const StatusDetails details = GetStatusDetails(platform::SystemClock());
	EXPECT_TRUE(details.ok);
	ASSERT_EQ(details.servers.size(), 1u);
	EXPECT_EQ(details.servers[0].name, u"srv");
	EXPECT_TRUE(details.servers[0].internet_connection);

	EXPECT_EQ(GetCapabilityBits(platform::SystemClock()), 0);  // the second "STATUS DETAIL" has a string for an int
	EXPECT_FALSE(lastExchangeFailed);
}

// No backend runs in this test, so every connect is refused.
TEST_F(BackendCommands, FailedExchangeReadsAsEmptyAnswer)
{
	// Nothing listens: every caller gets its empty result, and the flag tells why.
	EXPECT_TRUE(GetBackupDirs(platform::SystemClock()).empty());
	EXPECT_TRUE(lastExchangeFailed);
	const ChangeAnswer saved = SaveBackupDirs({{u"/a", u"a", 1}}, platform::SystemClock());
	// A change that never reached the backend says so, so the caller can tell it apart from a
	// refusal.
	EXPECT_FALSE(saved.reached);
	EXPECT_FALSE(saved.Ok());
	EXPECT_EQ(GetIncrInterval(platform::SystemClock()), 0);
	EXPECT_EQ(StartFileBackup(true, platform::SystemClock()), 0);
	EXPECT_TRUE(GetLogData(1, 2, platform::SystemClock()).empty());
	EXPECT_FALSE(GetStatusDetails(platform::SystemClock()).ok);
	EXPECT_EQ(GetCapabilityBits(platform::SystemClock()), 0);
	const StatusInfo status = GetStatus(platform::SystemClock());
	EXPECT_TRUE(lastExchangeFailed);
	EXPECT_EQ(status.job, u"");
	EXPECT_EQ(status.capa, 0);
	// Each failed exchange leaves exchangeBusy clear.
	EXPECT_FALSE(exchangeBusy);
}

TEST_F(BackendCommands, StatusWaitsTwentyTriesOthersFour)
{
	// A backend that needs 3 s to answer: within "STATUS"'s 20 waits of
	// 500 ms, beyond the 4 of "GET INCRINTERVALL".
	BackendDouble backend(Rule("STATUS", "delay:3000\t" + Reply("t#DONE#100#NP#capa=1")) + "\n" +
		Rule("GET INCRINTERVALL", "delay:3000\t" + Reply("60")));
	ASSERT_TRUE(backend.Running());
	EXPECT_EQ(GetStatus(platform::SystemClock()).capa, 1);
	EXPECT_FALSE(lastExchangeFailed);
	// TryCountingClock records each wait it is asked for, so the tries can be counted.
	TryCountingClock clock;
	const int64_t start = clock.NowMs();
	EXPECT_EQ(GetIncrInterval(clock), 0);
	EXPECT_TRUE(lastExchangeFailed);
	// Four waits of 500 ms for the reply (and perhaps one for the connect):
	// given up before the backend's 3 s.
	const std::vector<int64_t> waits = clock.Waits();
	ASSERT_GE(waits.size(), 4u);
	EXPECT_LE(waits.size(), 5u);
	// The last four waits are those for the reply, each a full 500 ms.
	EXPECT_EQ(std::vector<int64_t>(waits.end() - 4, waits.end()), std::vector<int64_t>(4, 500));
	EXPECT_LT(clock.NowMs() - start, 3000);
}

// A 1 MiB settings text goes out as one request holding the whole text, neither split nor cut.
TEST_F(BackendCommands, LongSettingsTextGoesInOneWholeRequest)
{
	BackendDouble backend("always\t*\treply:OK");
	ASSERT_TRUE(backend.Running());
	const std::string text(1u << 20, 'a');
	EXPECT_TRUE(UpdateSettings(text, platform::SystemClock()).Ok());
	const std::vector<std::string> requests = backend.Requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0], BackendDouble::Frame("UPDATE SETTINGS " + text + "#pw=C"));
}
