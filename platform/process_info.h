// Who this process is and with which rights it runs. Safe from any thread.
#pragma once

namespace platform
{
	int CurrentProcessId();

	// True when the process runs with the administrator's rights (effective
	// user id 0). WENDRO_EFFECTIVE_UID, when set to a number, stands in for
	// the effective user id (tests run as root and ask as a user).
	bool RunningAsAdministrator();

	// True when pkexec started this process (it sets PKEXEC_UID to the
	// asking user's id): the rights have been asked for once already.
	bool StartedThroughElevation();

	// The processors this process may run on now (its affinity), at least 1.
	int UsableProcessorCount();
}
