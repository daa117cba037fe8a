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

		// The dispatcher waits for its control signals without a time-out;
		// this one, sent to it alone, says that the service thread reported
		// its stop or ended.
		const int kWakeSignal = SIGUSR2;
		std::atomic<bool> g_dispatching{false};
		pthread_t g_dispatcher;  // set before g_dispatching

		void WakeDispatcher()
		{
			if (g_dispatching.load())
				pthread_kill(g_dispatcher, kWakeSignal);
		}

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
		const bool sent = sd_notify(0, message.c_str()) > 0;
		if (state == kServiceStateStopped)
		{
			g_stopped_reported.store(true);
			WakeDispatcher();
		}
		return sent;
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
		sigaddset(&controls, kWakeSignal);
		sigset_t previous;
		// The service thread and every thread it starts inherit the mask, so
		// the signals reach only the wait below.
		pthread_sigmask(SIG_BLOCK, &controls, &previous);
		g_dispatcher = pthread_self();
		g_dispatching.store(true);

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
			WakeDispatcher();
		});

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
			const int signal_number = sigwaitinfo(&controls, nullptr);
			if (signal_number > 0 && signal_number != kWakeSignal)
				control_handler(ControlCodeOf(signal_number));
		}
		g_dispatching.store(false);

		bool joinable;
		{
			std::lock_guard<std::mutex> hold(mutex);
			joinable = finished;
		}
		if (joinable)
			service_thread.join();
		else
			service_thread.detach();  // still in a run step; the process ends with main
		// A wake that came after the last wait stays blocked: taken out of
		// the mask, its default action would end the process.
		sigaddset(&previous, kWakeSignal);
		pthread_sigmask(SIG_SETMASK, &previous, nullptr);
		return true;
	}
}
