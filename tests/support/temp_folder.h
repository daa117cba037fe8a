// A fresh folder for one test: made with mkdtemp under $TMPDIR (or /tmp), so
// test processes running side by side never share one, and removed with
// everything in it when the object ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class TempFolder
{
public:
	TempFolder()
	{
		const char* base = getenv("TMPDIR");
		std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wendro-test-XXXXXX";
		if (mkdtemp(&pattern[0]) != nullptr)
			path_ = pattern;
		else
			ADD_FAILURE() << "mkdtemp failed for " << pattern;
	}
	~TempFolder()
	{
		std::error_code ignored;
		if (!path_.empty())
			std::filesystem::remove_all(path_, ignored);
	}
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	// The folder, without a trailing "/"; empty when it could not be made.
	const std::string& path() const { return path_; }
	// The folder with a trailing "/".
	std::string Dir() const { return path_ + "/"; }
	std::string File(const std::string& name) const { return path_ + "/" + name; }
	// Writes bytes to name (created or cut) and returns its path.
	std::string Write(const std::string& name, const std::string& bytes) const
	{
		const std::string p = File(name);
		std::ofstream(p, std::ios::binary) << bytes;
		return p;
	}

private:
	std::string path_;
};
