/*
 * Builds the temporary folder path from the environment at each call.
 */
#include "platform/temp_dir.h"

#include <cstdlib>

namespace platform
{
	std::string TempDirectory()
	{
		const char* env = std::getenv("TMPDIR");
		std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
		if (dir.back() != '/')
			dir += '/';
		return dir;
	}
}
