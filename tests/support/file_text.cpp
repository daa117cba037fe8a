/*
 * Reads, writes, copies and lists files with standard streams and POSIX calls. Each function
 * stands alone and reports failure by an empty result or false rather than by an exception.
 */
#include "tests/support/file_text.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

std::string ReadFileText(const std::string& path)
{
	// Binary mode keeps bytes as they are. A file that cannot be opened gives a buffer with
	// nothing to read, so the result is empty.
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

std::vector<std::string> NonEmptyLines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	// A final newline yields no extra line, and a line holding only "\r" counts as not empty.
	while (std::getline(in, line))
		if (!line.empty())
			lines.push_back(line);
	return lines;
}

bool WriteFileText(const std::string& path, const std::string& text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	return static_cast<bool>(out);
}

bool CopyFileTo(const std::string& from, const std::string& to)
{
	struct stat st;
	// The source's mode is read first, and a missing source returns false before the target is
	// created.
	if (::stat(from.c_str(), &st) != 0)
		return false;
	{
		// The inner scope closes both streams, so the copy is fully written before chmod runs.
		std::ifstream in(from, std::ios::binary);
		std::ofstream out(to, std::ios::binary | std::ios::trunc);
		out << in.rdbuf();
		if (!out)
			return false;
	}
	// Masking with 07777 keeps the permission, setuid, setgid and sticky bits.
	return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

std::vector<std::string> ListFolder(const std::string& path)
{
	std::vector<std::string> names;
	DIR* dir = ::opendir(path.c_str());
	if (dir == nullptr)
		return names;
	// readdir gives names in no set order, so they are sorted below.
	while (struct dirent* entry = ::readdir(dir))
	{
		std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	::closedir(dir);
	std::sort(names.begin(), names.end());
	return names;
}
