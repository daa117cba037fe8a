// The running program's own path and the process's current directory.
#pragma once

#include <string>

namespace platform
{
	// Full path of the running executable (from /proc/self/exe); empty when it
	// cannot be read. Safe from any thread.
	std::string ModulePath();

	// The current working directory without a trailing "/" (except for "/"
	// itself); empty on failure. Safe from any thread.
	std::string CurrentDirectory();
	// Changes the process's current directory; false when it does not exist or
	// cannot be entered. Affects every thread: call it at start-up or in tests.
	bool SetCurrentDirectory(const std::string& path);
}
