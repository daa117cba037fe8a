// Service mode: Server as the service "Drovanthel" under the service manager
// (systemd Type=notify through platform/service_manager.h).
//
// The main thread runs the dispatcher and ServiceControlHandler; the service
// thread runs ServiceMain (the start-up, then the run loop). The service state
// has one owner, the service thread: the handler only posts the control, and
// the service thread runs its callback (ServiceStop for a stop) and reports the
// state after the start-up, or between two run steps (at most a second later).
// So a stop during the start-up is answered once the plug-ins have loaded, and
// running is never reported after stopped. A stop or a shutdown first lets the
// requests in flight finish (StopListener); only a stop unloads the plug-ins.
// A crashed start-up is never reported running: the service reports stopped
// with exit code 101 at once and unloads no plug-in. Nor is a failed listen:
// stopped with exit code 1 after the plug-ins' unloading.
#pragma once

#include <map>

// The accepted-controls bit of a control code (1 stop -> 1, 2/3 -> 2,
// 5 shutdown -> 4, 6 -> 8, 7-10 -> 16, 12 -> 32, 13 -> 64, 14 -> 128, else 0).
int ControlAcceptMask(unsigned control_code);

// Main step 5: sets the callbacks, registers stop (1) and shutdown (5), runs
// the dispatcher. Returns the exit code the stopped state was reported with
// (0 after a stop or a shutdown, 1 after a failed listen, 101 after a crashed
// start-up), the process's exit code; 0 at once when no service manager is there.
int RunServiceMode();

// The pieces, as the dispatcher and the control map call them.
// Service thread.
void ServiceMain();
// Main thread (the dispatcher): posts the control for the service thread.
void ServiceControlHandler(unsigned control_code);
// Control 1, on the service thread: StopServer (the requests in flight
// finish, then the plug-ins unload unless an action still runs). Stopped is
// reported once, after it, by the caller that runs the control.
void ServiceStop();
// Start callback: RunServerGuarded.
int ServiceInit();
// Run callback: one accept step.
void ServiceRun();

// What ServiceMain and the handler keep: for tests of the handler's table.
struct ServiceStatusView
{
	unsigned state;
	unsigned controlsAccepted;
	unsigned exitCode;
};
ServiceStatusView CurrentServiceStatus();
