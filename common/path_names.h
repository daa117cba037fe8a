// The two parts of a path both programs cut off: its last component and the
// directory in front of it, over bytes (std::string) or UTF-16 code units
// (std::u16string). Server names its separators at each call ("/\\"); the tray
// program's helpers fix them to "/" and "\\". Pure, any thread.
#pragma once

#include <cstddef>

// The last component of path; trailing separators are passed over, so "a/b/"
// gives "b" and "dir/a" gives "a". NUL units are skipped.
template <typename String>
String FileNameOf(const String& path, const String& separators)
{
	String reversed;
	for (size_t i = path.size(); i-- > 0;)
	{
		const auto c = path[i];
		if (c == 0)
			continue;
		if (separators.find(c) != String::npos)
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
	return String(reversed.rbegin(), reversed.rend());
}

// The path without its last component and the separator before it; "a/b/"
// gives "a", a bare name gives "". The last unit is never looked at, so a
// trailing separator yields the parent.
template <typename String>
String DirectoryOf(const String& path, const String& separators)
{
	if (path.size() < 2)
		return String();
	for (size_t i = path.size() - 1; i-- > 0;)
	{
		if (separators.find(path[i]) != String::npos)
			return path.substr(0, i);
	}
	return String();
}
