// The service manager (systemd, Type=notify) in the shape of a service
// dispatcher: status reports go out as sd_notify messages, control requests
// arrive as signals on the dispatching thread.
//
//   SIGTERM -> control 1 (stop), SIGPWR -> 5 (shutdown), SIGHUP -> 4 (interrogate)
//   state running (4) -> "READY=1", state stopped (1) -> "STOPPING=1"
#pragma once

#include <string>

namespace platform
{
	const unsigned kServiceStateStopped = 1;
	const unsigned kServiceStateStartPending = 2;
	const unsigned kServiceStateRunning = 4;

	using ServiceMainFunction = void (*)();
	using ServiceControlFunction = void (*)(unsigned control_code);

	// Without a service manager (NOTIFY_SOCKET unset) returns false at once.
	// Otherwise runs service_main on a new thread and, on the calling thread,
	// hands every control signal to control_handler until service_main has
	// returned, or until the stopped state was reported and service_main did
	// not return within a few seconds after it. Returns true then.
	// Call it once, from the main thread, before any other thread is started
	// (so every thread keeps the control signals blocked).
	bool RunServiceDispatcher(ServiceMainFunction service_main, ServiceControlFunction control_handler);

	// Reports the state (and for the stopped state the exit code) to the
	// service manager. Other states are not reported. False when the message
	// could not be sent. Safe from any thread.
	bool ReportServiceStatus(unsigned state, unsigned exit_code);

	// The message ReportServiceStatus sends for a state; empty for states that
	// are not reported. Pure.
	std::string ServiceStatusMessage(unsigned state, unsigned exit_code);
}
