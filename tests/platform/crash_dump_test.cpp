// The crash-dump writer on its own (no crash): names, content, and the checks
// that keep a root-run service from writing through planted links.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crash_dump.h"
#include "platform/local_time.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace
{
	// CivilTime splits seconds since the epoch, shifted by an offset in seconds, into calendar
	// parts; the cases cover the epoch itself, a +7200 offset that moves 08:09:10 to 10:09:10, a
	// leap day, the last second of a year, and a -3600 offset that steps back across the epoch to
	// 1969-12-31 23:00.
	TEST(CivilTime, BreaksSecondsIntoDateAndTime)
	{
		const struct { int64_t seconds; int64_t offset; platform::LocalTimeParts expected; } cases[] = {
			{0, 0, {1970, 1, 1, 0, 0, 0}},
			{1370074150, 0, {2013, 6, 1, 8, 9, 10}},
			{1370074150, 7200, {2013, 6, 1, 10, 9, 10}},
			{951782400, 0, {2000, 2, 29, 0, 0, 0}},
			{1767225599, 0, {2025, 12, 31, 23, 59, 59}},
			{0, -3600, {1969, 12, 31, 23, 0, 0}},
		};
		for (const auto& c : cases)
		{
			platform::LocalTimeParts t = platform::CivilTime(c.seconds, c.offset);
			// Each check carries the seconds value so that a failing case can be told apart from
			// the others.
			EXPECT_EQ(c.expected.year, t.year) << c.seconds;
			EXPECT_EQ(c.expected.month, t.month) << c.seconds;
			EXPECT_EQ(c.expected.day, t.day) << c.seconds;
			EXPECT_EQ(c.expected.hour, t.hour) << c.seconds;
			EXPECT_EQ(c.expected.minute, t.minute) << c.seconds;
			EXPECT_EQ(c.expected.second, t.second) << c.seconds;
		}
	}

	class DumpWriter : public ::testing::Test
	{
	protected:
		// Each test gets a fresh temporary folder, and dumps are prepared to go into its
		// "Palvenorix" subfolder under names that start with the version given here.
		DumpWriter() { platform::PrepareCrashDumps(folder.File("Palvenorix"), "v1.4.8"); }

		std::string Path()
		{
			char path[4096];
			platform::CrashDumpPath(path, sizeof(path));
			return path;
		}

		// The report holds only signal, code and fault address, with no machine context; the error
		// value is not checked, only the result.
		platform::DumpResult Write(const std::string& path)
		{
			platform::CrashReport report;
			report.signal_number = SIGBUS;
			report.signal_code = 2;
			report.fault_address = reinterpret_cast<const void*>(0x1234);
			int error = 0;
			return platform::WriteCrashDump(path.c_str(), report, &error);
		}

		TempFolder folder;
	};

	TEST_F(DumpWriter, NameCarriesVersionTimeProcessAndThread)
	{
		const std::string path = Path();
		// The name is the version, an eight-digit date, a six-digit time, the process id and the
		// thread number, joined by hyphens.
		const std::regex pattern(".*/Palvenorix/v1\\.4\\.8-(\\d{8})-(\\d{6})-" + std::to_string(::getpid()) + "-" +
			std::to_string(platform::CurrentThreadNumber()) + "\\.dmp");
		EXPECT_TRUE(std::regex_match(path, pattern)) << path;
		EXPECT_EQ(0u, path.find(folder.path() + "/Palvenorix/"));

		// With a 20-byte buffer the path is cut to 19 characters plus the terminating null, so the
		// call keeps within the size it is given.
		char small[20];
		platform::CrashDumpPath(small, sizeof(small));
		EXPECT_EQ(19u, std::string(small).size());  // cut, and terminated
	}

	TEST_F(DumpWriter, CreatesAPrivateFolderAndWritesTheDump)
	{
		const std::string path = Path();
		ASSERT_EQ(platform::DumpResult::Written, Write(path));
		struct stat st;
		ASSERT_EQ(0, ::stat(folder.File("Palvenorix").c_str(), &st));
		// The created folder grants nothing to group or others: all nine of those permission bits
		// are clear.
		EXPECT_EQ(0u, st.st_mode & 077);
		const std::string dump = ReadFileText(path);
		EXPECT_EQ(0u, dump.find("Wendro crash dump\nformat: 1\ndump: " + path + "\nversion: v1.4.8\n"));
		EXPECT_NE(std::string::npos, dump.find("cause: signal 7 (SIGBUS) code 2\naddress: 0x0000000000001234\n"));
		EXPECT_NE(std::string::npos, dump.find("registers:\n(no machine context)\n"));
		EXPECT_NE(std::string::npos, dump.find("maps:\n"));

		// The same name again overwrites the file.
		WriteFileText(path, std::string(100000, 'x'));
		// A 100000-byte file of 'x' sits at the name beforehand; afterwards no run of 'x' is left,
		// so the old content is truncated, not written over in place.
		ASSERT_EQ(platform::DumpResult::Written, Write(path));
		EXPECT_EQ(std::string::npos, ReadFileText(path).find("xxxx"));
	}

	TEST_F(DumpWriter, RefusesAFolderThatIsALinkOrWritableByOthers)
	{
		TempFolder target;
		// The dump folder is a symbolic link to another folder; the writer refuses it, and nothing
		// appears in the target.
		ASSERT_EQ(0, ::symlink(target.path().c_str(), folder.File("Palvenorix").c_str()));
		EXPECT_EQ(platform::DumpResult::FolderRefused, Write(Path()));
		EXPECT_TRUE(ListFolder(target.path()).empty());

		::unlink(folder.File("Palvenorix").c_str());
		// The mode is set with chmod after mkdir because mkdir's mode is reduced by the umask.
		ASSERT_EQ(0, ::mkdir(folder.File("Palvenorix").c_str(), 0700));
		ASSERT_EQ(0, ::chmod(folder.File("Palvenorix").c_str(), 0777));
		EXPECT_EQ(platform::DumpResult::FolderRefused, Write(Path()));
	}

	TEST_F(DumpWriter, RefusesPlantedLinksAtTheFileName)
	{
		ASSERT_EQ(0, ::mkdir(folder.File("Palvenorix").c_str(), 0700));
		const std::string victim = folder.File("victim.txt");
		WriteFileText(victim, "precious");

		const std::string symlinked = Path();
		ASSERT_EQ(0, ::symlink(victim.c_str(), symlinked.c_str()));
		// A symbolic link planted at the dump name is not followed, and the file it points to
		// keeps its text.
		EXPECT_EQ(platform::DumpResult::FileNotCreated, Write(symlinked));
		EXPECT_EQ("precious", ReadFileText(victim));
		::unlink(symlinked.c_str());

		const std::string hardlinked = Path();
		// A hard link shares the victim's inode under the dump name; writing there would change
		// the victim, so the writer refuses it.
		ASSERT_EQ(0, ::link(victim.c_str(), hardlinked.c_str()));
		EXPECT_EQ(platform::DumpResult::FileNotCreated, Write(hardlinked));
		EXPECT_EQ("precious", ReadFileText(victim));
	}
}
