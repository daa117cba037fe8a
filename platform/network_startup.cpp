/*
 * Sets SIGPIPE to be ignored, so a write to a closed socket fails with EPIPE instead.
 */
#include "platform/network_startup.h"

#include <csignal>
#include <signal.h>

namespace platform
{
	bool StartNetworking()
	{
		struct sigaction action = {};
		action.sa_handler = SIG_IGN;
		sigemptyset(&action.sa_mask);
		return ::sigaction(SIGPIPE, &action, nullptr) == 0;
	}
}
