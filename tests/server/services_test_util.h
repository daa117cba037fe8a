// Helpers of the host-services suites: a temporary folder per test and the
// log lines a server wrote, read back through its log ring.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quenlix.h"

namespace services_test
{

struct LogLine
{
	int level;
	std::string message;
	bool operator==(const LogLine& other) const { return level == other.level && message == other.message; }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& line)
{
	return os << "[" << line.level << "] " << line.message;
}

// Turns the ring on; call before the code under test logs.
inline void CaptureLog(Quenlix& server)
{
	server.SetLogLevel(LL_DEBUG);
	server.SetLogRingSize(256);
}

// Every line logged since CaptureLog, oldest first.
inline std::vector<LogLine> LoggedLines(Quenlix& server)
{
	std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
	ring.erase(std::remove_if(ring.begin(), ring.end(), [](const LogRingEntry& e) { return e.id == -1; }), ring.end());
	std::sort(ring.begin(), ring.end(), [](const LogRingEntry& a, const LogRingEntry& b) { return a.id < b.id; });
	std::vector<LogLine> lines;
	for (const LogRingEntry& e : ring)
		lines.push_back(LogLine{e.level, e.message});
	return lines;
}

// A fresh folder under the build's temporary directory, removed at the end.
class TempFolder
{
public:
	TempFolder()
	{
		std::string pattern = "/tmp/wendro-services-XXXXXX";
		const char* base = std::getenv("TMPDIR");
		if (base != nullptr && *base != '\0')
			pattern = std::string(base) + "/wendro-services-XXXXXX";
		std::vector<char> buffer(pattern.begin(), pattern.end());
		buffer.push_back('\0');
		if (mkdtemp(buffer.data()) == nullptr)
			ADD_FAILURE() << "mkdtemp failed";
		path_ = buffer.data();
	}
	~TempFolder()
	{
		std::error_code error;
		std::filesystem::remove_all(path_, error);
	}
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& path() const { return path_; }
	std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
}

inline std::string ReadWholeFileForTest(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace services_test
