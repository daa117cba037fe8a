// Starting programs with argument vectors, in a working directory, and the
// elevated start through whatever "pkexec" comes first on PATH.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process_paths.h"
#include "platform/process_spawn.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace
{
	// A script that writes its working directory and arguments, one a line.
	std::string RecordingScript(const TempFolder& folder, const std::string& name, const std::string& record)
	{
		// The script writes its working directory first, then each argument on a line of its own;
		// the record path is put in single quotes inside the script, so it must not contain one.
		const std::string path = folder.File(name);
		WriteFileText(path, "#!/bin/sh\npwd > '" + record + "'\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
		::chmod(path.c_str(), 0755);
		return path;
	}

	bool WaitForText(const std::string& path, const std::string& text)
	{
		// Up to 400 tries 10 ms apart, about 4 s, until the whole text matches exactly; a record
		// that is still only partly written keeps it waiting.
		for (int i = 0; i < 400; ++i)
		{
			if (ReadFileText(path) == text)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	// PATH with dir in front, restored at the end of the scope.
	class PathInFront
	{
	public:
		explicit PathInFront(const std::string& dir)
		{
			const char* old = std::getenv("PATH");
			// An unset PATH is saved as empty and so comes back set to the empty string, not
			// unset.
			saved_ = old != nullptr ? old : "";
			setenv("PATH", (dir + ":" + saved_).c_str(), 1);
		}
		~PathInFront() { setenv("PATH", saved_.c_str(), 1); }

	private:
		std::string saved_;
	};

	// Whether the general reaper, called every 10 ms, takes pid out of the
	// process table within 4 s (an ended child stays there, a zombie, until
	// reaped).
	bool ReapedWithin4s(pid_t pid)
	{
		// The /proc entry stays while the child is in the process table, also as a zombie, so its
		// disappearance means it was reaped.
		const std::string entry = "/proc/" + std::to_string(pid);
		for (int i = 0; i < 400; ++i)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			platform::ReapSpawnedChildren();
			if (::access(entry.c_str(), F_OK) != 0)
				return true;
		}
		return false;
	}
}

TEST(ProcessSpawnTest, ArgumentsArriveUnsplitInTheWorkingDirectory)
{
	TempFolder folder;
	const std::string program = RecordingScript(folder, "prog", folder.File("record"));
	::mkdir(folder.File("work").c_str(), 0755);
	// A space, "$HOME" and quotes arrive literally, so nothing splits or expands the arguments;
	// the first record line shows the working directory was used.
	const pid_t pid = platform::SpawnProcess({program, "a b", "$HOME", "\"q\""}, folder.File("work"));
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(WaitForText(folder.File("record"), folder.File("work") + "\na b\n$HOME\n\"q\"\n"))
		<< ReadFileText(folder.File("record"));
	platform::ReapSpawnedChildren();
}

TEST(ProcessSpawnTest, FailedStartsGiveMinusOne)
{
	TempFolder folder;
	WriteFileText(folder.File("plain"), "not executable");
	// A missing program, a file without execute permission, a missing working directory and an
	// empty vector each give -1 to the caller.
	EXPECT_EQ(-1, platform::SpawnProcess({folder.File("missing")}, ""));
	EXPECT_EQ(-1, platform::SpawnProcess({folder.File("plain")}, ""));
	EXPECT_EQ(-1, platform::SpawnProcess({"/bin/true"}, folder.File("no-such-dir")));
	EXPECT_EQ(-1, platform::SpawnProcess({}, ""));
}

TEST(ProcessSpawnTest, ProgramWithoutSlashIsLookedUpOnPath)
{
	TempFolder folder;
	RecordingScript(folder, "wendro-test-tool", folder.File("record"));
	PathInFront path(folder.path());
	// The bare name is found only through PATH, where PathInFront has put the folder first.
	ASSERT_GT(platform::SpawnProcess({"wendro-test-tool", "x"}, folder.path()), 0);
	EXPECT_TRUE(WaitForText(folder.File("record"), folder.path() + "\nx\n"));
}

TEST(ProcessSpawnTest, ElevatedStartRunsPkexecWithTheProgramAndArguments)
{
	TempFolder folder;
	RecordingScript(folder, "pkexec", folder.File("record"));
	PathInFront path(folder.path());
	EXPECT_GT(platform::SpawnElevated({"/opt/x/WendroUpdate", "arg"}, ""), 0);
	EXPECT_TRUE(WaitForText(folder.File("record"), platform::CurrentDirectory() + "\n/opt/x/WendroUpdate\narg\n"));
}

TEST(ProcessSpawnTest, EndedChildrenAreReaped)
{
	const pid_t pid = platform::SpawnProcess({"/bin/true"}, "");
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(ReapedWithin4s(pid));
}

TEST(ProcessSpawnTest, WatchedChildTellsItsEndThroughItsDescriptor)
{
	static const struct {
		const char* script;
		bool exited;
		int code;
		int signal;
	} cases[] = {
		{"exit 0", true, 0, 0},
		{"exit 126", true, 126, 0},
		{"exit 127", true, 127, 0},
		{"kill -TERM $$", false, -1, SIGTERM},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.script);
		// The 0.2 s sleep keeps the child alive while the watch is set up, so the first collect
		// finds it still running.
		const pid_t pid = platform::SpawnProcess({"/bin/sh", "-c", std::string("sleep 0.2; ") + c.script}, "");
		ASSERT_GT(pid, 0);
		const int fd = platform::WatchSpawnedChild(pid);
		ASSERT_GE(fd, 0);
		platform::ChildEnd end;
		EXPECT_FALSE(platform::CollectWatchedChild(pid, &end));
		pollfd p = {fd, POLLIN, 0};
		// The watch descriptor turns readable when the child ends; the wait is bounded at 10 s.
		ASSERT_EQ(1, ::poll(&p, 1, 10000));
		// The general reaper leaves a watched child to its watcher.
		platform::ReapSpawnedChildren();
		// A child ended by a signal reports exited false and code -1.
		ASSERT_TRUE(platform::CollectWatchedChild(pid, &end));
		EXPECT_EQ(c.exited, end.exited);
		EXPECT_EQ(c.code, end.code);
		EXPECT_EQ(c.signal, end.signal);
		// After collection the /proc entry is gone: collecting also reaped the child.
		EXPECT_NE(0, ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK));
		platform::CloseChildWatch(pid, fd);
	}
	// Process 1 was not spawned here, so it cannot be watched.
	EXPECT_EQ(-1, platform::WatchSpawnedChild(1));
}

TEST(ProcessSpawnTest, ChildWhoseWatchClosesEarlyIsReapedAgain)
{
	const pid_t pid = platform::SpawnProcess({"/bin/true"}, "");
	ASSERT_GT(pid, 0);
	const int fd = platform::WatchSpawnedChild(pid);
	ASSERT_GE(fd, 0);
	// Closing the watch before the child ends hands the child back to the general reaper.
	platform::CloseChildWatch(pid, fd);
	EXPECT_TRUE(ReapedWithin4s(pid));
}

TEST(ProcessSpawnTest, WaitingForAChildTellsHowItEnded)
{
	static const struct {
		const char* script;
		bool exited;
		int code;
		int signal;
	} cases[] = {
		{"exit 0", true, 0, 0},
		{"exit 126", true, 126, 0},
		{"kill -TERM $$", false, -1, SIGTERM},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.script);
		const pid_t pid = platform::SpawnProcess({"/bin/sh", "-c", c.script}, "");
		ASSERT_GT(pid, 0);
		platform::ChildEnd end;
		// The wait blocks until the child ends and reaps it.
		ASSERT_TRUE(platform::WaitForSpawnedChild(pid, &end));
		EXPECT_EQ(c.exited, end.exited);
		EXPECT_EQ(c.code, end.code);
		EXPECT_EQ(c.signal, end.signal);
		EXPECT_NE(0, ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK));
		// Once reaped it is no child of ours any more.
		EXPECT_FALSE(platform::WaitForSpawnedChild(pid, &end));
	}
	platform::ChildEnd none;
	EXPECT_FALSE(platform::WaitForSpawnedChild(1, &none));
}
