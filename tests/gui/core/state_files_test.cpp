// The poller's state files in a temporary user data directory and the version
// files in the current directory.
#include <gtest/gtest.h>

#include <string>

#include "gui/core/state_files.h"
#include "platform/process_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace
{
	class StateFilesTest : public ::testing::Test
	{
	protected:
		TempFolder folder_;
		// The state directory itself does not exist yet, as on a first start.
		StateFiles files_{folder_.File("WendroClientGUI")};

		void Write(const char* name, const std::string& content) { WriteFileText(files_.Path(name), content); }
		std::string Read(const char* name) const { return ReadFileText(files_.Path(name)); }
	};
}

TEST_F(StateFilesTest, DirectoryIsCreatedOnceAndFilesLieInIt)
{
	// Calling EnsureDirectory a second time, on a directory that already exists, must leave it
	// usable for the write that follows.
	files_.EnsureDirectory();
	files_.EnsureDirectory();
	files_.Write(kPassedTimeNewFile, "42");
	EXPECT_EQ(folder_.File("WendroClientGUI") + "/passedtime_new.cfg", files_.Path(kPassedTimeNewFile));
	EXPECT_EQ("42", Read(kPassedTimeNewFile));
	EXPECT_EQ(42, files_.ReadNumber(kPassedTimeNewFile));
}

TEST_F(StateFilesTest, NumbersReadLikeAtoi)
{
	files_.EnsureDirectory();
	// Each pair is file content and expected number, read the way atoi reads: leading blanks
	// skipped, a sign honoured, digits taken up to the first non-digit, no digits giving 0, so
	// "12abc" gives 12 and "7800\n" gives 7800.
	const std::pair<const char*, int> cases[] = {
		{"", 0}, {"  17", 17}, {"-5", -5}, {"12abc", 12}, {"abc", 0}, {"7800\n", 7800},
	};
	for (const auto& c : cases)
	{
		Write(kIncrIntervalFile, c.first);
		EXPECT_EQ(c.second, files_.ReadNumber(kIncrIntervalFile)) << c.first;
	}
	EXPECT_EQ(0, files_.ReadNumber(kLastBackupFile));  // missing
}

TEST_F(StateFilesTest, FirstLoadWithoutFiles)
{
	files_.EnsureDirectory();
	// The interval starts at 7800 so the test can see that LoadCounters leaves it alone when no
	// interval file exists.
	int passed = 0, lastBackup = 0, interval = 7800;
	LoadCounters(files_, &passed, &lastBackup, &interval);
	EXPECT_EQ(0, passed);
	// With no last-backup file the counter starts at -300000, the same value the tray state tests
	// use for a client that has never backed up.
	EXPECT_EQ(-300000, lastBackup);
	EXPECT_EQ(7800, interval);
	// The load writes the total back even when it is 0, so the passed-time file exists afterwards.
	EXPECT_EQ("0", Read(kPassedTimeFile));
}

TEST_F(StateFilesTest, LoadAddsTheLastRunAndWritesTheSum)
{
	files_.EnsureDirectory();
	Write(kPassedTimeFile, "1000");
	Write(kPassedTimeNewFile, "234");
	Write(kLastBackupFile, "900");
	Write(kIncrIntervalFile, "3600");
	int passed = 0, lastBackup = 0, interval = 7800;
	// The passed time is the stored total plus the last run's count, 1000 + 234 = 1234, and that
	// sum replaces the stored total.
	LoadCounters(files_, &passed, &lastBackup, &interval);
	EXPECT_EQ(1234, passed);
	EXPECT_EQ(900, lastBackup);
	EXPECT_EQ(3600, interval);
	EXPECT_EQ("1234", Read(kPassedTimeFile));
	// The current run's file is the poll's to rewrite, not the load's.
	EXPECT_EQ("234", Read(kPassedTimeNewFile));
}

TEST_F(StateFilesTest, EmptyIntervalFileKeepsTheInterval)
{
	files_.EnsureDirectory();
	Write(kIncrIntervalFile, "");
	int passed = 0, lastBackup = 0, interval = 7800;
	LoadCounters(files_, &passed, &lastBackup, &interval);
	EXPECT_EQ(7800, interval);
	// An empty file is handled like a missing one and keeps 7800, but content that is no number
	// goes through the atoi rule and replaces the interval with 0.
	Write(kIncrIntervalFile, "x");  // a content that is no number
	LoadCounters(files_, &passed, &lastBackup, &interval);
	EXPECT_EQ(0, interval);
}

TEST_F(StateFilesTest, UnwritableDirectoryReadsZero)
{
	// A plain file where the directory should be: nothing can be created in it.
	WriteFileText(folder_.File("WendroClientGUI"), "not a directory");
	// Neither EnsureDirectory nor Write reports the failure, and reading back what was written
	// gives 0.
	files_.EnsureDirectory();
	files_.Write(kPassedTimeNewFile, "5");
	EXPECT_EQ(0, files_.ReadNumber(kPassedTimeNewFile));
	// passed starts at 1 so the test can see that a load which can read nothing resets it to 0
	// instead of keeping the caller's value.
	int passed = 1, lastBackup = 0, interval = 7800;
	LoadCounters(files_, &passed, &lastBackup, &interval);
	EXPECT_EQ(0, passed);
	EXPECT_EQ(-300000, lastBackup);
}

TEST(VersionFilesTest, NewerVersionComparesLeadingNumbers)
{
	// NewerVersionAvailable reads version.txt and curr_version.txt from the current directory, so
	// the test moves into an empty temporary folder and moves back at the end; if the switch fails
	// the test stops with the directory unchanged.
	TempFolder cwd;
	const std::string saved = platform::CurrentDirectory();
	ASSERT_TRUE(platform::SetCurrentDirectory(cwd.path()));
	struct Case
	{
		const char* available;  // null: no file
		const char* installed;
		bool newer;
	};
	// Only the leading number of each file counts, so "120 beta" against "119.9" compares 120 with
	// 119; with "1" available and no installed file the result is newer, and a missing or empty
	// available file never is.
	const Case cases[] = {
		{"120", "119", true},
		{"119", "119", false},
		{"118\n", "119", false},
		{nullptr, "119", false},
		{"1", nullptr, true},
		{"", "", false},
		{"120 beta", "119.9", true},
	};
	for (const Case& c : cases)
	{
		// Both files are removed before each case so one case's files cannot leak into the next;
		// removing an absent file just returns an ignored error.
		std::remove(cwd.File("version.txt").c_str());
		std::remove(cwd.File("curr_version.txt").c_str());
		if (c.available != nullptr)
			WriteFileText(cwd.File("version.txt"), c.available);
		if (c.installed != nullptr)
			WriteFileText(cwd.File("curr_version.txt"), c.installed);
		EXPECT_EQ(c.newer, NewerVersionAvailable()) << (c.available ? c.available : "(none)");
	}
	// Restores the saved directory so later tests run where they started.
	platform::SetCurrentDirectory(saved);
}
