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
#include "tests/support/temp_folder.h"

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
