// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything
// in it when the object ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempFolder
{
public:
	TempFolder()
	{
		const char* tmp = getenv("TMPDIR");
		std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wendro_gui_XXXXXX";
		if (mkdtemp(&pattern[0]) != nullptr)
			path_ = pattern;
	}
	~TempFolder()
	{
		std::error_code ignored;
		if (!path_.empty())
			std::filesystem::remove_all(path_, ignored);
	}
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	// The folder with a trailing "/".
	std::string Dir() const { return path_ + "/"; }
	std::string Path(const std::string& name) const { return path_ + "/" + name; }
	// Writes bytes to name (created or cut) and returns its path.
	std::string Write(const std::string& name, const std::string& bytes) const
	{
		const std::string p = Path(name);
		std::ofstream(p, std::ios::binary) << bytes;
		return p;
	}

private:
	std::string path_;
};
