/*
 * Reads the host name into a zeroed buffer whose last byte always stays a terminator.
 */
#include "platform/host_name.h"

#include <unistd.h>

namespace platform
{
	bool HostName(std::string* name)
	{
		char buffer[260] = {};
		if (gethostname(buffer, sizeof(buffer) - 1) != 0)
			return false;
		*name = buffer;
		return true;
	}
}
