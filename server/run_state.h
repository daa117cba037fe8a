// Process-wide run state of Server: the running flag that IServer::RequestStop
// and a listen failure clear, and whether a listen failure cleared it. The
// console loop and the service run loop end when the flag is cleared, which
// wakes them.
// Safe from any thread.
#pragma once

namespace run_state
{
	// True from load until StopRunning.
	bool Running();
	void StopRunning();
	// Clears the running flag and remembers that the listener could not be opened.
	void StopAfterListenFailure();
	bool ListenFailed();
	// Tests only: running again, no failure.
	void ResetForTesting();
}
