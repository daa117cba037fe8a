/*
 * Holds the run state as two atomics: stopping clears the running flag and wakes the main loop,
 * and a listen failure records itself first.
 */
#include "server/run_state.h"

#include <atomic>

#include "platform/stop_signals.h"

namespace
{
	std::atomic<bool> g_running{true};
	std::atomic<bool> g_listenFailed{false};
}

namespace run_state
{
	bool Running() { return g_running.load(); }
	void StopRunning()
	{
		g_running.store(false);
		platform::WakeMainLoop();
	}

	void StopAfterListenFailure()
	{
		// This is stored before StopRunning, so a loop that sees running cleared and then reads
		// ListenFailed finds true.
		g_listenFailed.store(true);
		StopRunning();
	}

	bool ListenFailed() { return g_listenFailed.load(); }

	void ResetForTesting()
	{
		g_listenFailed.store(false);
		g_running.store(true);
	}
}
