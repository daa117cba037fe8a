#include "platform/service_manager.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <thread>

namespace platform
{
	namespace
	{
		const int kStopGraceSeconds = 5;

		std::atomic<bool> g_stopped_reported{false};

		struct ControlSignal
		{
			int signal_number;
			unsigned control_code;
		};
		const ControlSignal kControlSignals[] = {
			{SIGTERM, 1},
			{SIGPWR, 5},
			{SIGHUP, 4},
		};

		unsigned ControlCodeOf(int signal_number)
		{
			for (const ControlSignal& c : kControlSignals)
				if (c.signal_number == signal_number)
					return c.control_code;
			return 0;
		}
	}

	std::string ServiceStatusMessage(unsigned state, unsigned exit_code)
	{
		if (state == kServiceStateRunning)
			return "READY=1\nSTATUS=Running";
		if (state == kServiceStateStopped)
		{
			std::string message = "STOPPING=1\nSTATUS=Stopped";
			if (exit_code != 0)
				message += " (exit code " + std::to_string(exit_code) + ")";
			return message;
		}
		return std::string();
	}

	bool ReportServiceStatus(unsigned state, unsigned exit_code)
	{
		std::string message = ServiceStatusMessage(state, exit_code);
		if (message.empty())
			return true;
		if (state == kServiceStateStopped)
			g_stopped_reported.store(true);
		return sd_notify(0, message.c_str()) > 0;
	}

	bool RunServiceDispatcher(ServiceMainFunction service_main, ServiceControlFunction control_handler)
	{
		const char* socket = std::getenv("NOTIFY_SOCKET");
		if (socket == nullptr || *socket == '\0')
			return false;

		sigset_t controls;
		sigemptyset(&controls);
		for (const ControlSignal& c : kControlSignals)
			sigaddset(&controls, c.signal_number);
		sigset_t previous;
		pthread_sigmask(SIG_BLOCK, &controls, &previous);

		// Process-wide: a service thread still running when the dispatcher gives
		// up on it must not outlive what it touches at its end.
		static std::mutex mutex;
		static std::condition_variable finished_signal;
		static bool finished = false;  // guarded by mutex
		std::thread service_thread([service_main] {
			service_main();
			std::lock_guard<std::mutex> hold(mutex);
			finished = true;
			finished_signal.notify_all();
		});

		const struct timespec poll = {0, 200 * 1000 * 1000};
		for (;;)
		{
			{
				std::unique_lock<std::mutex> hold(mutex);
				if (finished)
					break;
				if (g_stopped_reported.load())
				{
					finished_signal.wait_for(hold, std::chrono::seconds(kStopGraceSeconds),
						[] { return finished; });
					break;
				}
			}
			int signal_number = sigtimedwait(&controls, nullptr, &poll);
			if (signal_number > 0)
				control_handler(ControlCodeOf(signal_number));
		}

		bool joinable;
		{
			std::lock_guard<std::mutex> hold(mutex);
			joinable = finished;
		}
		if (joinable)
			service_thread.join();
		else
			service_thread.detach();  // still in a run step; the process ends with main
		pthread_sigmask(SIG_SETMASK, &previous, nullptr);
		return true;
	}
}
