// Logging of the server object: line format, level filter, the ring and the
// rotation of the log file, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "platform/process_paths.h"
#include "server/logging/logger.h"
#include "tests/support/test_server.h"
#include "server/quenlix.h"
#include "tests/support/child_process.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/nginx_instance.h"
#include "tests/tools/fcgi_raw_client.h"

#include <sys/stat.h>

#include <iterator>

namespace
{
	// Splits on line breaks with getline, which drops each break. A last line without a break
	// still counts and empty text gives no lines, so the size checks count written lines exactly.
	std::vector<std::string> Lines(const std::string& text)
	{
		std::vector<std::string> lines;
		std::istringstream in(text);
		std::string line;
		while (std::getline(in, line))
			lines.push_back(line);
		return lines;
	}

	// The part after the time stamp "YYYY-MM-DD HH:MM:SS: ", or "" when the line lacks it.
	std::string AfterStamp(const std::string& line)
	{
		// The pattern is anchored at the start and compiled once for all calls. On a miss the
		// result is the line inside a "<no stamp: ...>" marker, so an equality check fails and
		// shows the whole line.
		static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: ");
		std::smatch m;
		if (!std::regex_search(line, m, stamp))
			return "<no stamp: " + line + ">";
		return m.suffix();
	}

	// Each test gets its own temporary folder and server. folder is declared before logPath, so it
	// exists when the path is built from it.
	class Logging : public ::testing::Test
	{
	protected:
		TempFolder folder;
		Quenlix& server = test_support::NewServer();
		std::string logPath = folder.File("server.log");
	};

	TEST_F(Logging, LinePrefixesByLevelOnConsoleAndFile)
	{
		// Debug level lets every message through, so the list shows each level's prefix: only
		// levels 1 and 2 get one, while -1, 0 and 3 are written bare.
		server.SetLogLevel(LL_DEBUG);
		server.SetLogFile(logPath, "");
		testing::internal::CaptureStdout();
		server.Log(std::string("debug line"), -1);
		server.Log(std::string("info line"), 0);
		server.Log(std::string("warning line"), 1);
		server.Log(std::string("error line"), 2);
		server.Log(std::string("level three"), 3);
		// A UTF-16 message at level 2 is written as its UTF-8 bytes after the error prefix.
		server.Log(std::u16string(u"wide \u00e4"), 2);
		std::string console = testing::internal::GetCapturedStdout();

		const std::vector<std::string> expected = {
			"debug line", "info line", "WARNING: warning line", "ERROR: error line", "level three",
			"ERROR: wide \xc3\xa4"};
		// The same expected lines are checked on the console and in the file, so both get the same
		// stamp, prefix and text.
		for (const std::string& text : {console, ReadFileText(logPath)})
		{
			std::vector<std::string> lines = Lines(text);
			ASSERT_EQ(expected.size(), lines.size()) << text;
			for (size_t i = 0; i < lines.size(); ++i)
				EXPECT_EQ(expected[i], AfterStamp(lines[i]));
		}
	}

	TEST_F(Logging, ControlCharactersOfAMessageAreWrittenOutOnConsoleAndFile)
	{
		server.SetLogFile(logPath, "");
		// Each case pairs a message with its written form. Line breaks, tab, NUL, escape and
		// delete become backslash escapes, while a backslash and bytes above 0x7f pass unchanged.
		const struct
		{
			std::string message;
			std::string written;
		} cases[] = {
			{"a\nb", "a\\nb"},
			{"a\r\nb", "a\\r\\nb"},
			{"tab\there", "tab\\x09here"},
			{std::string("nul\0end", 7), "nul\\x00end"},
			{"esc\x1b[31mred del\x7f", "esc\\x1b[31mred del\\x7f"},
			{"back\\slash \xc3\xa4 kept", "back\\slash \xc3\xa4 kept"},
		};
		testing::internal::CaptureStdout();
		for (const auto& c : cases)
			server.Log(c.message, LL_INFO);
		const std::string console = testing::internal::GetCapturedStdout();
		for (const std::string& text : {console, ReadFileText(logPath)})
		{
			std::vector<std::string> lines = Lines(text);
			// One line per case shows that no embedded break splits a message over two lines.
			ASSERT_EQ(std::size(cases), lines.size()) << text;
			for (size_t i = 0; i < lines.size(); ++i)
				EXPECT_EQ(cases[i].written, AfterStamp(lines[i]));
		}
		// The ring keeps the message as it was given.
		server.SetLogRingSize(2);
		// The ring is turned on only now, so it holds this message with its line break unescaped.
		server.Log(std::string("x\ny"), LL_INFO);
		bool found = false;
		for (const LogRingEntry& e : server.GetLogRingEntries(static_cast<size_t>(-1)))
			found = found || e.message == "x\ny";
		EXPECT_TRUE(found);
	}

	TEST_F(Logging, ANewLogFileIsReadableByOwnerAndGroupOnly)
	{
		// A umask of 022 would allow 0644. The expected 0640 shows the file gets no read bit for
		// others even where the umask would allow one.
		const mode_t before = ::umask(022);
		server.SetLogFile(logPath, "");
		::umask(before);
		// A line is logged before the stat, so the check does not depend on whether SetLogFile
		// alone creates the file.
		server.Log(std::string("line"), LL_INFO);
		struct stat st;
		ASSERT_EQ(0, ::stat(logPath.c_str(), &st));
		EXPECT_EQ(0640u, st.st_mode & 0777u);
	}

	// A request whose action name carries a line break and a line of its own:
	// the host logs the unknown action, and the forged line stays inside it.
	TEST(LoggingThroughARequest, AForgedLineStaysInsideTheLineThatLogsIt)
	{
		// Runs the server program as a child with one worker, its own working folder and log file,
		// and waits for its startup line before connecting.
		TempFolder folder;
		const uint16_t port = FreeLoopbackPort();
		ChildProcess child;
		ChildOptions options;
		options.program = SERVER_EXE;
		options.argv = {folder.File("Server"), "--cmdline", "--port", std::to_string(port), "--workers", "1",
			"--workingdir", folder.path(), "--logfile", folder.File("server.log")};
		options.outputFile = folder.File("output.txt");
		ASSERT_TRUE(child.Start(options));
		ASSERT_TRUE(child.WaitForOutput("Server started up sucessfully!", 10000)) << child.Output();

		using namespace fcgi_records;
		// The percent escapes put a line feed and a CR LF pair into the action name, and each '+'
		// becomes a space. The name thus carries a whole line that looks like a logged error.
		const std::string query = "a=foo%0A2026-01-01+00:00:00:+ERROR:+forged%0D%0Ax";
		RawFcgiConnection connection(port);
		ASSERT_TRUE(connection.Send(BeginRequest(1) +
			Params(1, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}) + Params(1, {}) + Stdin(1, "")));
		// Waiting for the end record and then for the logged warning puts the line on the console
		// and in the file before the child is killed.
		ASSERT_TRUE(HasEndRequest(connection.ReadUntilEnd(1), 1));
		ASSERT_TRUE(child.WaitForOutput("Unknown action", 5000)) << child.Output();
		child.Kill();

		const std::string expected = "WARNING: Error: Unknown action [foo\\n2026-01-01 00:00:00: ERROR: forged\\r\\nx]";
		// In both outputs exactly one line holds the forged text. It is the warning itself with
		// the breaks escaped, so the forged part never starts a line.
		for (const std::string& text : {child.Output(), ReadFileText(folder.File("server.log"))})
		{
			int forged = 0;
			for (const std::string& line : Lines(text))
			{
				if (line.find("forged") != std::string::npos)
				{
					++forged;
					EXPECT_EQ(expected, AfterStamp(line));
				}
			}
			EXPECT_EQ(1, forged) << text;
		}
	}

	// A message below the level reaches neither the console nor the file, yet the ring records it
	// with its level, a time and an id counted from 0.
	TEST_F(Logging, MessagesBelowTheLevelGoNowhereButTheRing)
	{
		server.SetLogFile(logPath, "");
		server.SetLogLevel(LL_WARNING);
		server.SetLogRingSize(4);
		testing::internal::CaptureStdout();
		server.Log(std::string("quiet info"), LL_INFO);
		server.Log(std::string("loud warning"), LL_WARNING);
		std::string console = testing::internal::GetCapturedStdout();

		EXPECT_EQ(std::string::npos, console.find("quiet info"));
		EXPECT_NE(std::string::npos, console.find("loud warning"));
		std::string file = ReadFileText(logPath);
		EXPECT_EQ(std::string::npos, file.find("quiet info"));
		EXPECT_NE(std::string::npos, file.find("WARNING: loud warning"));

		std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
		// A ring of four returns four slots though only two were written, with the unused ones
		// after them.
		ASSERT_EQ(4u, ring.size());
		EXPECT_EQ("quiet info", ring[0].message);
		EXPECT_EQ(LL_INFO, ring[0].level);
		EXPECT_EQ(0, ring[0].id);
		EXPECT_GT(ring[0].time, 1600000000);
		EXPECT_EQ("loud warning", ring[1].message);
		EXPECT_EQ(1, ring[1].id);
	}

	TEST_F(Logging, RingOfFourAfterSixMessagesInStorageOrder)
	{
		// A level above every one logged here keeps the console quiet while the ring still records
		// each message.
		server.SetLogLevel(LL_ERROR + 1);  // keep the console quiet
		server.SetLogRingSize(4);
		for (int i = 0; i < 6; ++i)
			server.Log("message " + std::to_string(i), LL_INFO);

		std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
		ASSERT_EQ(4u, ring.size());
		// Slot is id mod 4: ids 4 and 5 overwrite slots 0 and 1, while slots 2 and 3 still hold 2
		// and 3. The whole-ring answer is in storage order, not age order.
		const int64_t ids[] = {4, 5, 2, 3};
		for (size_t i = 0; i < 4; ++i)
		{
			EXPECT_EQ(ids[i], ring[i].id);
			EXPECT_EQ("message " + std::to_string(ids[i]), ring[i].message);
		}
		// The argument is not a plain count: 5 gives nothing, while 4 and 0 both give all four
		// slots.
		EXPECT_TRUE(server.GetLogRingEntries(5).empty());
		EXPECT_EQ(4u, server.GetLogRingEntries(4).size());
		EXPECT_EQ(4u, server.GetLogRingEntries(0).size());
	}

	TEST_F(Logging, EmptyRingAnswersOnlyTheWholeRingRequest)
	{
		// With no ring every request is empty. After sizing to three, asking with 0 still gives
		// nothing, while the whole-ring request returns three unused slots: id -1, level -1, time
		// 0 and an empty message.
		EXPECT_TRUE(server.GetLogRingEntries(static_cast<size_t>(-1)).empty());
		server.SetLogRingSize(3);
		EXPECT_TRUE(server.GetLogRingEntries(0).empty());
		std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
		ASSERT_EQ(3u, ring.size());
		for (const LogRingEntry& e : ring)
		{
			EXPECT_EQ(-1, e.id);
			EXPECT_EQ(-1, e.level);
			EXPECT_EQ(0, e.time);
			EXPECT_TRUE(e.message.empty());
		}
	}

	TEST_F(Logging, ShrinkingTheRingBelowItsPositionStartsAtTheFirstEntry)
	{
		server.SetLogLevel(LL_ERROR + 1);
		server.SetLogRingSize(4);
		for (int i = 0; i < 3; ++i)
			server.Log("m" + std::to_string(i), LL_INFO);  // position now 3
		// Shrinking to two leaves the position at 3, past the end, so the next message goes to
		// slot 0 with id 3 and slot 1 keeps m1.
		server.SetLogRingSize(2);
		server.Log(std::string("after shrink"), LL_INFO);
		std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
		ASSERT_EQ(2u, ring.size());
		EXPECT_EQ("after shrink", ring[0].message);
		EXPECT_EQ(3, ring[0].id);
		EXPECT_EQ("m1", ring[1].message);

		// Size zero turns the ring off. "ring off" takes no id, so once the ring is back the next
		// message gets id 4.
		server.SetLogRingSize(0);
		server.Log(std::string("ring off"), LL_INFO);
		EXPECT_TRUE(server.GetLogRingEntries(static_cast<size_t>(-1)).empty());
		server.SetLogRingSize(2);
		server.Log(std::string("ring on again"), LL_INFO);
		EXPECT_EQ(4, server.GetLogRingEntries(static_cast<size_t>(-1))[0].id);  // ids go on; none was used while off
	}

	// Each line is exactly 50 bytes: 21 for the stamp, 28 of text, the line break.
	std::string Text28(int n)
	{
		// Numbers up to 12 give a prefix of at most 16 characters, so resize only pads with dots
		// and never cuts the number.
		std::string text = "rotation line " + std::to_string(n);
		text.resize(28, '.');
		return text;
	}

	TEST_F(Logging, RotationShiftsNumberedFilesAndKeepsN)
	{
		server.SetLogLevel(LL_INFO);
		// With 100 bytes as the limit, two 50-byte lines fill it exactly. A rotation follows only
		// a write that takes the file past the limit.
		server.logger().SetRotationSize(100);
		server.logger().SetRotationCount(3);
		server.SetLogFile(logPath, "owner");
		testing::internal::CaptureStdout();
		server.Log(Text28(0), LL_INFO);
		server.Log(Text28(1), LL_INFO);  // exactly 100 bytes: no rotation yet
		EXPECT_EQ(100u, ReadFileText(logPath).size());
		EXPECT_EQ((std::vector<std::string>{"server.log"}), ListFolder(folder.path()));

		server.Log(Text28(2), LL_INFO);  // 150 bytes: rotated
		EXPECT_EQ(std::string(), ReadFileText(logPath));
		// The rotated file holds all three lines, 150 bytes, and a new empty server.log takes
		// their place.
		EXPECT_EQ(150u, ReadFileText(logPath + ".1").size());

		// Three more rotations of three lines each.
		for (int n = 3; n < 12; ++n)
			server.Log(Text28(n), LL_INFO);
		testing::internal::GetCapturedStdout();

		EXPECT_EQ((std::vector<std::string>{"server.log", "server.log.1", "server.log.2", "server.log.3"}),
			ListFolder(folder.path()));
		EXPECT_NE(std::string::npos, ReadFileText(logPath + ".1").find(Text28(11)));
		EXPECT_NE(std::string::npos, ReadFileText(logPath + ".2").find(Text28(8)));
		EXPECT_NE(std::string::npos, ReadFileText(logPath + ".3").find(Text28(5)));
		EXPECT_EQ(std::string(), ReadFileText(logPath));
		server.Log(Text28(12), LL_INFO);
		// After a rotation the next line is the first of the fresh file.
		EXPECT_EQ(AfterStamp(Lines(ReadFileText(logPath)).at(0)), Text28(12));
	}

	// When a numbered file cannot move up (here the last number is a folder
	// that neither a removal nor a rename can replace), moving the ones below
	// it would replace it: they stay, and the log goes on under its own name.
	TEST_F(Logging, RotationThatCannotMoveANumberedFileLosesNoLog)
	{
		// server.log.3 is a folder with a file in it, so neither a removal nor a rename can
		// replace it. The two older files must stay as written.
		folder.Write("server.log.1", "old one\n");
		folder.Write("server.log.2", "old two\n");
		ASSERT_EQ(0, mkdir(folder.File("server.log.3").c_str(), 0700));
		folder.Write("server.log.3/kept", "x");
		server.SetLogLevel(LL_INFO);
		server.logger().SetRotationSize(100);
		server.logger().SetRotationCount(3);
		server.SetLogFile(logPath, "");
		testing::internal::CaptureStdout();
		for (int n = 0; n < 5; ++n)
			server.Log(Text28(n), LL_INFO);
		testing::internal::GetCapturedStdout();

		EXPECT_EQ("old one\n", ReadFileText(logPath + ".1"));
		EXPECT_EQ("old two\n", ReadFileText(logPath + ".2"));
		// All five lines, 250 bytes, stay in server.log although the file passed the limit twice.
		std::vector<std::string> lines = Lines(ReadFileText(logPath));
		ASSERT_EQ(5u, lines.size());
		for (int n = 0; n < 5; ++n)
			EXPECT_EQ(Text28(n), AfterStamp(lines[n]));
	}

	TEST_F(Logging, NegativeRotationSizeNeverRotates)
	{
		server.logger().SetRotationSize(-1);
		server.SetLogFile(logPath, "");
		testing::internal::CaptureStdout();
		for (int n = 0; n < 20; ++n)
			server.Log(Text28(n), LL_INFO);
		testing::internal::GetCapturedStdout();
		// Twenty 50-byte lines make 1000 bytes in the one file.
		EXPECT_EQ(1000u, ReadFileText(logPath).size());
		EXPECT_EQ(1u, ListFolder(folder.path()).size());
	}

	TEST_F(Logging, RotationCountBelowOneKeepsOneFile)
	{
		server.logger().SetRotationSize(10);
		server.logger().SetRotationCount(0);
		EXPECT_EQ(1, server.logger().RotationCount());
		server.SetLogFile(logPath, "");
		testing::internal::CaptureStdout();
		for (int n = 0; n < 3; ++n)
			server.Log(Text28(n), LL_INFO);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ((std::vector<std::string>{"server.log", "server.log.1"}), ListFolder(folder.path()));
		EXPECT_NE(std::string::npos, ReadFileText(logPath + ".1").find(Text28(2)));
	}

	TEST_F(Logging, UnopenableLogFileLeavesTheConsole)
	{
		// The folder does not exist, so the file cannot be opened; logging must still reach the
		// console.
		server.SetLogFile(folder.File("missing/dir/server.log"), "");
		testing::internal::CaptureStdout();
		server.Log(std::string("still on the console"), LL_INFO);
		EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("still on the console"));
	}

	TEST(LoggingMarkers, LargeLogRotationMarkerGivesOneHundredFiles)
	{
		TempFolder folder;
		const std::string previous = platform::CurrentDirectory();
		// The servers are made with the temporary folder as current directory, where the marker
		// file is looked for when a server is built. The previous directory is set back before the
		// checks.
		ASSERT_TRUE(platform::SetCurrentDirectory(folder.path()));
		int64_t without = 0;
		{
			Quenlix& server = test_support::NewServer();
			without = server.logger().RotationCount();
		}
		// An empty marker file is enough to raise the count from 10 to 100.
		WriteFileText(folder.File("large_log_rotation"), "");
		int64_t with = 0;
		{
			Quenlix& server = test_support::NewServer();
			with = server.logger().RotationCount();
		}
		platform::SetCurrentDirectory(previous);
		EXPECT_EQ(10, without);
		EXPECT_EQ(100, with);
		Quenlix& server = test_support::NewServer();
		EXPECT_EQ(20971520, server.logger().RotationSize());
	}

	TEST_F(Logging, LinesOfManyThreadsNeverInterleave)
	{
		server.SetLogFile(logPath, "");
		server.SetLogRingSize(16);
		testing::internal::CaptureStdout();
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t)
			threads.emplace_back([this, t] {
				for (int i = 0; i < 50; ++i)
					server.Log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'x'),
						t % 2 == 0 ? LL_INFO : LL_DEBUG);
			});
		for (std::thread& t : threads)
			t.join();
		testing::internal::GetCapturedStdout();
		std::vector<std::string> lines = Lines(ReadFileText(logPath));
		EXPECT_EQ(100u, lines.size());  // the debug half stays below the level
		for (const std::string& line : lines)
			EXPECT_TRUE(std::regex_match(AfterStamp(line), std::regex("thread [02] line \\d+ x{40}"))) << line;
		int64_t highest = -1;
		for (const LogRingEntry& e : server.GetLogRingEntries(static_cast<size_t>(-1)))
			highest = std::max(highest, e.id);
		// 200 messages take ids 0 to 199, so the highest id left in the ring of sixteen is 199
		// whichever thread logged last.
		EXPECT_EQ(199, highest);
	}
}
