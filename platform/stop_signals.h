// Stop requests of the console: SIGTERM and SIGINT (Ctrl-C) set a flag that
// the accept loop reads, so the server stops in order instead of dying by the
// signal's default action. A second SIGINT ends the process at once with
// kSecondInterruptExitCode, for a stop that takes too long.
#pragma once

namespace platform
{
	const int kSecondInterruptExitCode = 130;

	// Installs the handlers. Call once, from the main thread, before the
	// start-up; the handlers serve every thread of the process.
	void CatchStopSignals();
	// True once SIGTERM or SIGINT arrived. Safe from any thread.
	bool StopSignalCaught();
}
