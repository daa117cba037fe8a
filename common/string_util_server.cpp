// Server's variants of the helpers the tray program defines its own way.
#include "common/string_util_server.h"

std::string ReadWholeFile(const std::string& fileName)
{
	std::string bytes;
	ReadFileBytes(fileName, bytes);
	return bytes;
}

std::string FileNameOfPath(const std::string& path, const std::string& separators)
{
	std::string reversed;
	for (size_t i = path.size(); i-- > 0;)
	{
		char c = path[i];
		if (c == '\0')
			continue;
		if (separators.find(c) != std::string::npos)
		{
			// Trailing separators are passed over; the first one in front of
			// the component ends it. (Skipping any separator in the last two
			// places instead would glue a one-letter name to its directory.)
			if (reversed.empty())
				continue;
			break;
		}
		reversed += c;
	}
	return std::string(reversed.rbegin(), reversed.rend());
}

namespace
{
	template <typename String>
	String DirectoryOf(const String& path, const String& separators)
	{
		if (path.size() < 2)
			return String();
		// The last character is never looked at, so a trailing separator
		// yields the parent.
		for (size_t i = path.size() - 1; i-- > 0;)
		{
			if (separators.find(path[i]) != String::npos)
				return path.substr(0, i);
		}
		return String();
	}
}

std::string DirectoryOfPath(const std::string& path, const std::string& separators)
{
	return DirectoryOf(path, separators);
}

std::u16string DirectoryOfPathWide(const std::u16string& path, const std::u16string& separators)
{
	return DirectoryOf(path, separators);
}

void ParseUrlEncoded(const std::string& text, WStrMap& params)
{
	ParseUrlEncodedWith(text, params, UrlDecode);
}
