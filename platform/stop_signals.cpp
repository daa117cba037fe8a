#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>
#include <signal.h>
#include <unistd.h>

namespace platform
{
	namespace
	{
		// Lock-free, so the handler may touch them.
		std::atomic<bool> g_caught{false};
		std::atomic<int> g_interrupts{0};

		void OnStopSignal(int signal_number)
		{
			if (signal_number == SIGINT && g_interrupts.fetch_add(1) >= 1)
				::_exit(kSecondInterruptExitCode);
			g_caught.store(true);
		}
	}

	void CatchStopSignals()
	{
		struct sigaction action = {};
		action.sa_handler = OnStopSignal;
		sigemptyset(&action.sa_mask);
		// Calls that a handler interrupts go on; the accept wait (poll) still
		// returns early, so the stop begins sooner.
		action.sa_flags = SA_RESTART;
		sigaction(SIGTERM, &action, nullptr);
		sigaction(SIGINT, &action, nullptr);
	}

	bool StopSignalCaught()
	{
		return g_caught.load();
	}
}
