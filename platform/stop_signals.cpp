#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>
#include <signal.h>
#include <unistd.h>

#include "platform/tcp_listener.h"

namespace platform
{
	namespace
	{
		// Lock-free, so the handler may touch them.
		std::atomic<bool> g_caught{false};
		std::atomic<int> g_interrupts{0};
		// Made before main, so the handler finds it made.
		WakeupDescriptor g_mainLoopWake;

		void OnStopSignal(int signal_number)
		{
			if (signal_number == SIGINT && g_interrupts.fetch_add(1) >= 1)
				::_exit(kSecondInterruptExitCode);
			g_caught.store(true);
			g_mainLoopWake.Signal();
		}
	}

	void CatchStopSignals()
	{
		struct sigaction action = {};
		action.sa_handler = OnStopSignal;
		sigemptyset(&action.sa_mask);
		// Calls that a handler interrupts go on; the main loop's wait ends by
		// the wake the handler posts.
		action.sa_flags = SA_RESTART;
		sigaction(SIGTERM, &action, nullptr);
		sigaction(SIGINT, &action, nullptr);
		// A hang-up that was ignored when the program started (nohup) stays
		// ignored: whoever started it so wants it to outlive the terminal.
		struct sigaction hangUp = {};
		if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
			sigaction(SIGHUP, &action, nullptr);
	}

	bool StopSignalCaught()
	{
		return g_caught.load();
	}

	void WakeMainLoop()
	{
		g_mainLoopWake.Signal();
	}

	void WaitForMainLoopWake(int timeoutMs)
	{
		PollEntry entry{g_mainLoopWake.fd(), false};
		if (entry.fd < 0)
		{
			// No descriptor was left at start: the stop is seen a step later.
			::usleep(static_cast<useconds_t>(timeoutMs >= 0 ? timeoutMs : 1000) * 1000);
			return;
		}
		if (PollReadable(&entry, 1, timeoutMs) > 0)
			g_mainLoopWake.Drain();
	}
}
