// Fixture for tests of the backend connection and commands: a fresh program
// directory and a fresh current directory per test (so no password file leaks
// in from elsewhere), empty password caches and both flags cleared.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/program_dir.h"
#include "platform/process_paths.h"
#include "tests/support/temp_folder.h"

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
