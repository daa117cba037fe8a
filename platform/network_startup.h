// What the network needs before the first socket: on Linux nothing is started,
// but SIGPIPE is ignored for the whole process, so a write to a closed peer is
// an error result and never ends the process.
#pragma once

namespace platform
{
	// True unless the signal disposition could not be set. Call once at start-up.
	bool StartNetworking();
}
