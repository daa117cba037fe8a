/*
 * Reads the executable path and the working directory, doubling a buffer until each fits.
 */
#include "platform/process_paths.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace platform
{
	std::string ModulePath()
	{
		std::vector<char> buffer(256);
		for (;;)
		{
			ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
			if (got < 0)
				return std::string();
			// readlink neither terminates nor reports a cut, so a result that fills the buffer is
			// tried again with twice the room.
			if (static_cast<size_t>(got) < buffer.size())
				return std::string(buffer.data(), static_cast<size_t>(got));
			// Possibly cut: try again with more room.
			buffer.resize(buffer.size() * 2);
		}
	}

	std::string CurrentDirectory()
	{
		std::vector<char> buffer(256);
		for (;;)
		{
			if (getcwd(buffer.data(), buffer.size()) != nullptr)
				return std::string(buffer.data());
			// Only ERANGE means the buffer was too small; any other failure gives empty.
			if (errno != ERANGE)
				return std::string();
			buffer.resize(buffer.size() * 2);
		}
	}

	bool SetCurrentDirectory(const std::string& path)
	{
		return chdir(path.c_str()) == 0;
	}
}
