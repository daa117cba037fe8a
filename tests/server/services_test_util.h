// File helpers of the host-services suites (the log ring: tests/support/test_server.h).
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

#include "tests/support/temp_folder.h"

namespace services_test
{

// The stream is binary and truncating, so the bytes land exactly as given, with no newline
// translation and nothing left over from a longer earlier file.
inline void WriteWholeFile(const std::string& path, const std::string& bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
}

inline std::string ReadWholeFileForTest(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	// The text is read byte by byte up to end of file. A file that cannot be opened gives an empty
	// string.
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace services_test
