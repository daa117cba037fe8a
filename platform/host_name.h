// The machine's host name, as the sockets layer reports it.
#pragma once

#include <string>

namespace platform
{
	// gethostname into a 260-byte buffer; false when the call fails. Safe from any thread.
	bool HostName(std::string* name);
}
