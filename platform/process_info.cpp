/*
 * Answers questions about the process from system calls and environment variables.
 */
#include "platform/process_info.h"

#include <sched.h>

#include <cstdlib>
#include <unistd.h>

namespace platform
{
	int CurrentProcessId()
	{
		return static_cast<int>(::getpid());
	}

	bool RunningAsAdministrator()
	{
		const char* given = std::getenv("WENDRO_EFFECTIVE_UID");
		if (given != nullptr && *given != '\0')
		{
			char* end = nullptr;
			const long uid = std::strtol(given, &end, 10);
			// The value is used only when it is wholly a decimal number; "12a" falls back to
			// geteuid.
			if (*end == '\0')
				return uid == 0;
		}
		return ::geteuid() == 0;
	}

	bool StartedThroughElevation()
	{
		const char* asker = std::getenv("PKEXEC_UID");
		return asker != nullptr && *asker != '\0';
	}

	int UsableProcessorCount()
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		// When the affinity cannot be read, one processor is assumed.
		if (::sched_getaffinity(0, sizeof(set), &set) != 0)
			return 1;
		const int count = CPU_COUNT(&set);
		return count > 0 ? count : 1;
	}
}
