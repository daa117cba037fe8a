#include "platform/clock.h"
#include "tests/support/test_clock.h"
#include "tests/support/waitless_clock.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/process_paths.h"
#include "platform/secure_random.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// Only a lower bound: a busy machine lengthens the sleep, never shortens it.
	TEST(Clock, CountsMillisecondsForward)
	{
		int64_t start = platform::TickCountMs();
		std::this_thread::sleep_for(std::chrono::milliseconds(60));
		int64_t elapsed = platform::TickCountMs() - start;
		EXPECT_GE(elapsed, 59);  // both readings are cut to whole milliseconds
	}

	TEST(Clock, SystemClockReadsTheTickCountAndWaitsInRealTime)
	{
		platform::Clock& clock = platform::SystemClock();
		EXPECT_EQ(&clock, &platform::SystemClock());
		const int64_t before = platform::TickCountMs();
		const int64_t now = clock.NowMs();
		const int64_t after = platform::TickCountMs();
		EXPECT_LE(before, now);
		EXPECT_LE(now, after);
		for (int64_t left : {0, 1, 1500, 1801000})
			EXPECT_EQ(clock.RealWaitMs(left), left);
	}

	TEST(Clock, TestClockStandsStillUntilMoved)
	{
		test_support::TestClock clock(5000);
		EXPECT_EQ(clock.NowMs(), 5000);
		clock.Advance(1800001);
		EXPECT_EQ(clock.NowMs(), 1805001);
		// Waiters read it again within a few real milliseconds.
		EXPECT_EQ(clock.RealWaitMs(3), 3);
		EXPECT_LE(clock.RealWaitMs(1801000), 5);
	}

	// A clock whose real-time steps each move it by at most 300 ms and take
	// no real time.
	class SteppingClock : public platform::Clock
	{
	public:
		int64_t NowMs() override { return now; }
		int64_t RealWaitMs(int64_t leftMs) override
		{
			asked.push_back(leftMs);
			now += leftMs < 300 ? leftMs : 300;
			return 0;
		}
		int64_t now = 5000;
		std::vector<int64_t> asked;
	};

	// A pause taken on a clock lasts as long as that clock says: it reads the
	// clock again after each real step and ends once the clock has passed it,
	// not before and not a step later.
	TEST(Clock, ASleepEndsWhenItsClockHasPassedIt)
	{
		SteppingClock clock;
		clock.SleepMs(1000);
		EXPECT_EQ(clock.now, 6000);
		EXPECT_EQ(clock.asked, (std::vector<int64_t>{1000, 700, 400, 100}));

		clock.asked.clear();
		clock.SleepMs(0);  // nothing to wait for: back at once
		clock.SleepMs(-5);
		EXPECT_TRUE(clock.asked.empty());
		EXPECT_EQ(clock.now, 6000);
	}

	TEST(Clock, ASleepOnAWaitlessClockTakesNoRealTimeAndIsRecorded)
	{
		test_support::WaitlessClock clock(100);
		clock.SleepMs(1000);
		clock.SleepMs(250);
		EXPECT_EQ(clock.NowMs(), 1350);
		EXPECT_EQ(clock.Waits(), (std::vector<int64_t>{1000, 250}));
	}

	TEST(SecureRandom, FillsAndCanBeMadeToFail)
	{
		std::vector<unsigned char> a(64, 0), b(64, 0);
		ASSERT_TRUE(platform::SecureRandomFill(a.data(), a.size()));
		ASSERT_TRUE(platform::SecureRandomFill(b.data(), b.size()));
		EXPECT_NE(a, b);
		EXPECT_TRUE(platform::SecureRandomFill(nullptr, 0));

		platform::FailSecureRandomForTesting(true);
		uint32_t value = 0;
		EXPECT_FALSE(platform::SecureRandom32(value));
		platform::FailSecureRandomForTesting(false);
		EXPECT_TRUE(platform::SecureRandom32(value));
	}

	// Sets or clears an environment variable for one scope.
	class ScopedEnv
	{
	public:
		ScopedEnv(const char* name, const char* value) : name_(name)
		{
			const char* old = std::getenv(name);
			hadOld_ = old != nullptr;
			if (hadOld_)
				old_ = old;
			if (value != nullptr)
				setenv(name, value, 1);
			else
				unsetenv(name);
		}
		~ScopedEnv()
		{
			if (hadOld_)
				setenv(name_, old_.c_str(), 1);
			else
				unsetenv(name_);
		}

	private:
		const char* name_;
		bool hadOld_ = false;
		std::string old_;
	};

	TEST(TempDir, FromTmpdirElseTmpAlwaysWithSlash)
	{
		struct
		{
			const char* tmpdir;
			std::string expected;
		} cases[] = {
			{nullptr, "/tmp/"},
			{"", "/tmp/"},
			{"/var/scratch", "/var/scratch/"},
			{"/var/scratch/", "/var/scratch/"},
		};
		for (const auto& c : cases)
		{
			ScopedEnv env("TMPDIR", c.tmpdir);
			EXPECT_EQ(platform::TempDirectory(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
		}
	}

	TEST(ProcessPaths, ModulePathIsThisTestProgram)
	{
		std::string path = platform::ModulePath();
		ASSERT_FALSE(path.empty());
		EXPECT_EQ(path[0], '/');
		EXPECT_EQ(std::filesystem::path(path).filename(), "platform_basics_test");
		EXPECT_TRUE(std::filesystem::exists(path));
	}

	TEST(ProcessPaths, CurrentDirectoryCanBeChangedAndRead)
	{
		std::string original = platform::CurrentDirectory();
		ASSERT_FALSE(original.empty());
		std::filesystem::path target = std::filesystem::canonical(std::filesystem::temp_directory_path());
		ASSERT_TRUE(platform::SetCurrentDirectory(target.string()));
		EXPECT_EQ(platform::CurrentDirectory(), target.string());
		EXPECT_FALSE(platform::SetCurrentDirectory("/no/such/directory/here"));
		EXPECT_EQ(platform::CurrentDirectory(), target.string());
		ASSERT_TRUE(platform::SetCurrentDirectory(original));
		EXPECT_EQ(platform::CurrentDirectory(), original);
	}

	// A lock file's lock is held by its owner until it ends, also when it is
	// killed; meanwhile no one else takes it, and once it ends anyone can.
	TEST(LockFile, HeldUntilItsOwnerEndsAndFreeAfterwards)
	{
		const std::filesystem::path folder = std::filesystem::temp_directory_path() /
			("wendro-lock-" + std::to_string(getpid()));
		std::filesystem::create_directories(folder);
		const std::string path = (folder / "owner.lock").string();

		const int held = platform::HoldLockFile(path);
		ASSERT_GE(held, 0);
		EXPECT_EQ(platform::TakeFreeLockFile(path), -1);
		platform::CloseFile(held);
		const int taken = platform::TakeFreeLockFile(path);
		EXPECT_GE(taken, 0);
		platform::CloseFile(taken);

		// Another process holds it, and is killed: the kernel lets go.
		int ready[2];
		ASSERT_EQ(0, pipe(ready));
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			const char held_by_child = platform::HoldLockFile(path) >= 0 ? 'y' : 'n';
			if (write(ready[1], &held_by_child, 1) != 1)
				_exit(1);
			pause();
			_exit(0);
		}
		char answer = 0;
		ASSERT_EQ(1, read(ready[0], &answer, 1));
		EXPECT_EQ('y', answer);
		EXPECT_EQ(platform::TakeFreeLockFile(path), -1);
		kill(child, SIGKILL);
		waitpid(child, nullptr, 0);
		const int afterKill = platform::TakeFreeLockFile(path);
		EXPECT_GE(afterKill, 0);
		platform::CloseFile(afterKill);
		close(ready[0]);
		close(ready[1]);

		// Never through a symbolic link, nor a missing file for the sweeper.
		const std::string link = (folder / "link.lock").string();
		std::filesystem::create_symlink(path, link);
		EXPECT_EQ(platform::HoldLockFile(link), -1);
		EXPECT_EQ(platform::TakeFreeLockFile(link), -1);
		EXPECT_EQ(platform::TakeFreeLockFile((folder / "missing.lock").string()), -1);
		std::filesystem::remove_all(folder);
	}
}
