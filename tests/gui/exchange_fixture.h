// Fixture for tests of the backend connection and commands: a fresh program
// directory and a fresh current directory per test (so no password file leaks
// in from elsewhere), empty password caches and both flags cleared. And the
// clock that counts an exchange's tries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/program_dir.h"
#include "platform/clock.h"
#include "platform/process_paths.h"
#include "tests/support/temp_folder.h"

// Waits in real time, as the program's clock does (a socket wait still ends at
// once when its bytes come), and keeps its own time, which moves to the end of
// every wait begun. Its waits are an exchange's tries as they began: a test
// reads how many tries of which length ran out, without timing them against
// the machine's speed. Any thread.
class TryCountingClock : public platform::Clock
{
public:
	int64_t NowMs() override
	{
		std::lock_guard<std::mutex> hold(lock_);
		return now_;
	}
	int64_t RealWaitMs(int64_t leftMs) override
	{
		std::lock_guard<std::mutex> hold(lock_);
		waits_.push_back(leftMs);
		if (leftMs > 0)
			now_ += leftMs;
		return leftMs;
	}
	std::vector<int64_t> Waits()
	{
		std::lock_guard<std::mutex> hold(lock_);
		return waits_;
	}

private:
	std::mutex lock_;
	int64_t now_ = 1000000;
	std::vector<int64_t> waits_;
};

class ExchangeFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		savedCwd_ = platform::CurrentDirectory();
		ASSERT_TRUE(platform::SetCurrentDirectory(cwd_.Dir()));
		programDirUtf8 = programDirFolder_.Dir();
		programDir = Utf8ToWide(programDirUtf8);
		ForgetBackendPasswords();
		exchangeBusy = false;
		lastExchangeFailed = false;
	}
	void TearDown() override
	{
		platform::SetCurrentDirectory(savedCwd_);
		ForgetBackendPasswords();
		programDirUtf8.clear();
		programDir.clear();
		exchangeBusy = false;
		lastExchangeFailed = false;
	}

	void WriteProgramDirFile(const std::string& name, const std::string& bytes) { programDirFolder_.Write(name, bytes); }
	void RemoveProgramDirFile(const std::string& name) { std::remove(programDirFolder_.File(name).c_str()); }
	void WriteCurrentDirFile(const std::string& name, const std::string& bytes) { cwd_.Write(name, bytes); }
	void WriteCurrentDirFile(const std::string& name, const char* bytes, size_t n) { cwd_.Write(name, std::string(bytes, n)); }

private:
	TempFolder programDirFolder_;
	TempFolder cwd_;
	std::string savedCwd_;
};
