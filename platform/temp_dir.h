// The folder for temporary files. Safe from any thread.
#pragma once

#include <string>

namespace platform
{
	// $TMPDIR when set and not empty, else "/tmp"; always with a trailing "/".
	// Read from the environment at every call, so tests can point it elsewhere.
	std::string TempDirectory();
}
