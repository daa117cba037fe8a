// Whole files and folders as tests read and make them. Not thread safe on the
// same path.
#pragma once

#include <string>
#include <vector>

// The lines of a text that are not empty, in order.
std::vector<std::string> NonEmptyLines(const std::string& text);
// Whole file, empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// The file made or cut to exactly text; false when it could not be written.
bool WriteFileText(const std::string& path, const std::string& text);
// A copy of the file with the same mode bits (for placing a program in a folder).
bool CopyFileTo(const std::string& from, const std::string& to);
// Names in a folder (no "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& path);
