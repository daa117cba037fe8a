// Stop requests of the console: SIGTERM, SIGINT (Ctrl-C) and SIGHUP (the
// terminal closed, the ssh session dropped) set a flag that the main loop
// reads and wake that loop, so the server stops in order instead of dying by
// the signal's default action. A SIGHUP ignored at start (nohup) stays
// ignored. Service mode does not install these: there the service manager's
// signals (SIGHUP: interrogate) keep their meaning. A second SIGINT ends the
// process at once with kSecondInterruptExitCode, for a stop that takes too
// long. The main loop sleeps in WaitForMainLoopWake until a stop signal or
// another thread's WakeMainLoop (a stop asked for, a service control): it
// has nothing to do on a clock.
#pragma once

namespace platform
{
	const int kSecondInterruptExitCode = 130;

	// Installs the handlers. Call once, from the main thread, before the
	// start-up; the handlers serve every thread of the process.
	void CatchStopSignals();
	// True once SIGTERM, SIGINT or SIGHUP arrived. Safe from any thread.
	bool StopSignalCaught();

	// Ends the main loop's current or next wait. Any thread, also a signal
	// handler.
	void WakeMainLoop();
	// The main loop's wait: until a stop signal or a WakeMainLoop since the
	// last wait, or timeoutMs (negative: without end). One thread only.
	void WaitForMainLoopWake(int timeoutMs);
}
