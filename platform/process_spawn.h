// Starting other programs: posix_spawn with an argument vector (never a shell
// string), and the elevated start through pkexec. The caller neither waits for
// nor watches the started programs; ReapSpawnedChildren collects the ones that
// have ended so none stays a zombie.
//
// Not thread safe (the list of started children is unguarded): the tray
// program calls these on its GUI thread only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform
{
	// Starts argv[0] (looked up on PATH when it holds no "/") with argv, this
	// process's environment, and the working directory workingDir ("" keeps
	// this process's). The child's process id, or -1 when it could not be
	// started (no such program, not executable, bad working directory).
	pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& workingDir);

	// The elevated start: "pkexec" from PATH with argv behind it, which asks
	// the user for administrator rights. False when pkexec itself could not be
	// started; the outcome of the elevation is not waited for.
	bool SpawnElevated(const std::vector<std::string>& argv, const std::string& workingDir);

	// Reaps every child started above that has ended; never waits.
	void ReapSpawnedChildren();
}
