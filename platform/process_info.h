// Who this process is and whether another one still runs, as the temporary
// file names tell them apart. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{
	int CurrentProcessId();

	// True when the process runs with the administrator's rights (effective
	// user id 0). WENDRO_EFFECTIVE_UID, when set to a number, stands in for
	// the effective user id (tests run as root and ask as a user).
	bool RunningAsAdministrator();

	// False only when no process (zombies included) has that id.
	bool ProcessExists(int pid);

	// The start time of process pid in clock ticks since boot (field 22 of
	// <procRoot>/<pid>/stat); false when no such process runs (or its entry
	// cannot be read). A pid that was reused gives another start time.
	// procRoot is "/proc" but for tests.
	bool ProcessStartTicks(int pid, uint64_t* ticks, const std::string& procRoot = "/proc");
}
