// One holder of a named window at a time: the lock file and the socket on
// which the holder hears later starts, in a real folder. flock locks belong
// to the open file, so two objects in one process contend as two processes do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "platform/single_instance.h"
#include "tests/support/temp_folder.h"

TEST(SingleInstance, SecondComerAsksTheHolderAndTakesOverWhenItEnds)
{
	TempFolder folder;
	auto first = std::make_unique<platform::SingleInstance>(folder.Dir(), "wendro-1000-settings");
	ASSERT_TRUE(first->Acquire());
	EXPECT_TRUE(first->Acquire()) << "held already";
	EXPECT_FALSE(first->TakeRaiseRequests()) << "not listening yet";

	platform::SingleInstance second(folder.Dir(), "wendro-1000-settings");
	EXPECT_FALSE(second.Acquire());
	EXPECT_FALSE(second.AskHolderToRaise()) << "the holder is still starting";

	ASSERT_TRUE(first->Listen());
	EXPECT_FALSE(first->TakeRaiseRequests());
	EXPECT_TRUE(second.AskHolderToRaise());
	EXPECT_TRUE(second.AskHolderToRaise());
	EXPECT_TRUE(first->TakeRaiseRequests()) << "both requests at once";
	EXPECT_FALSE(first->TakeRaiseRequests());

	// Another kind is another lock.
	platform::SingleInstance logs(folder.Dir(), "wendro-1000-logs");
	EXPECT_TRUE(logs.Acquire());

	first.reset();
	EXPECT_TRUE(second.Acquire());
	EXPECT_TRUE(second.Listen());
	platform::SingleInstance third(folder.Dir(), "wendro-1000-settings");
	EXPECT_FALSE(third.Acquire());
	EXPECT_TRUE(third.AskHolderToRaise());
	EXPECT_TRUE(second.TakeRaiseRequests());
}

TEST(SingleInstance, SocketLeftBehindIsReplacedAndALockFileThatCannotBeOpenedBlocksNobody)
{
	TempFolder folder;
	{
		platform::SingleInstance crashed(folder.Dir(), "w");
		ASSERT_TRUE(crashed.Acquire());
		ASSERT_TRUE(crashed.Listen());
		// A holder that died keeps its socket file; simulated by copying it back.
		ASSERT_EQ(0, std::system(("cp -a '" + folder.File("w.sock") + "' '" + folder.File("kept") + "'").c_str()));
	}
	ASSERT_EQ(0, std::system(("mv '" + folder.File("kept") + "' '" + folder.File("w.sock") + "'").c_str()));
	platform::SingleInstance next(folder.Dir(), "w");
	ASSERT_TRUE(next.Acquire());
	EXPECT_TRUE(next.Listen());
	platform::SingleInstance later(folder.Dir(), "w");
	EXPECT_TRUE(later.AskHolderToRaise());
	EXPECT_TRUE(next.TakeRaiseRequests());

	// A lock name that is a folder cannot be opened as a file.
	ASSERT_EQ(0, ::mkdir(folder.File("dir.lock").c_str(), 0700));
	platform::SingleInstance odd(folder.Dir(), "dir");
	EXPECT_TRUE(odd.Acquire());
}

TEST(SingleInstance, RuntimeDirectoryIsTheSessionsOwnElseTheUsersElseTemporary)
{
	TempFolder folder;
	const char* saved = std::getenv("XDG_RUNTIME_DIR");
	const std::string keep = saved != nullptr ? saved : "";
	::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
	EXPECT_EQ(folder.Dir(), platform::RuntimeDirectory());
	::setenv("XDG_RUNTIME_DIR", folder.File("missing").c_str(), 1);
	const std::string user = "/run/user/" + std::to_string(platform::DesktopUserId()) + "/";
	struct stat st;
	const std::string fallback = ::stat(user.c_str(), &st) == 0 ? user : std::string();
	const std::string got = platform::RuntimeDirectory();
	if (!fallback.empty())
		EXPECT_EQ(fallback, got);
	else
		EXPECT_EQ('/', got.back());
	::setenv("PKEXEC_UID", "4242", 1);
	EXPECT_EQ(4242u, platform::DesktopUserId());
	::unsetenv("PKEXEC_UID");
	if (saved != nullptr)
		::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
	else
		::unsetenv("XDG_RUNTIME_DIR");
}
