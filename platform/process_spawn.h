// Starting other programs: posix_spawn with an argument vector (never a shell
// string), and the elevated start through pkexec. Nothing here waits for a
// started program. A caller that wants to know when one ends takes it over
// with WatchSpawnedChild; ReapSpawnedChildren collects the others that have
// ended so none stays a zombie.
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
	// the user for administrator rights. pkexec's process id, or -1 when pkexec
	// itself could not be started; the outcome of the elevation is not waited
	// for (pkexec ends with 126 when the user dismissed the prompt, 127 when
	// the rights could not be had, else with the program's own code).
	pid_t SpawnElevated(const std::vector<std::string>& argv, const std::string& workingDir);

	// Reaps every child started above that has ended and is not watched; never waits.
	void ReapSpawnedChildren();

	// How a child ended: exited with code, or killed by signal.
	struct ChildEnd {
		bool exited = false;
		int code = -1;    // the exit code when exited
		int signal = 0;   // the signal that ended it otherwise
	};

	// Waits, without a bound, until the child pid (started above, not
	// watched) has ended, and reaps it: true with *end filled; false when pid
	// is no such child. For a process with nothing else to do meanwhile (a
	// mode waiting for its elevated start, which pkexec refuses to a parent
	// that has gone).
	bool WaitForSpawnedChild(pid_t pid, ChildEnd* end);

	// Takes the child pid (started above) from ReapSpawnedChildren: a
	// descriptor (close-on-exec) that becomes readable once the child has
	// ended. The caller then collects it with CollectWatchedChild and closes
	// the descriptor with CloseChildWatch. -1 when the system gives no such
	// descriptor or pid is no child started here; ReapSpawnedChildren keeps
	// such a child.
	int WatchSpawnedChild(pid_t pid);

	// Reaps the watched child if it has ended (never waits): true with *end
	// filled; false while it runs. A child that can no longer be waited for
	// (reaped elsewhere) counts as ended, with end->exited false and no signal.
	bool CollectWatchedChild(pid_t pid, ChildEnd* end);

	// Closes the descriptor WatchSpawnedChild gave for pid. A child not
	// collected yet goes back to ReapSpawnedChildren.
	void CloseChildWatch(pid_t pid, int descriptor);
}
