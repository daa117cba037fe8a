#include "server/service_mode.h"

#include <atomic>

#include "platform/service_manager.h"
#include "platform/stop_signals.h"
#include "server/threads/crash_guard.h"
#include "server/run_state.h"
#include "server/startup.h"

namespace
{
	const unsigned kServiceType = 0x30;  // own-process and shared-process bits
	const unsigned kExitCodeFailure = 0xFFFFFFFFu;

	struct ServiceStatusRecord
	{
		unsigned type = kServiceType;
		std::atomic<unsigned> state{platform::kServiceStateStartPending};
		std::atomic<unsigned> controlsAccepted{0};
		std::atomic<unsigned> exitCode{0};
	};

	// Written by the service thread alone (ServiceMain and what it calls); the
	// control handler only posts its request below.
	ServiceStatusRecord g_status;
	unsigned g_acceptedControls = 0;

	// The control request the service thread has yet to act on; 0 for none.
	// A stop outranks a shutdown, which outranks any other control, so a later
	// interrogation never takes back a stop.
	const unsigned kNoControl = 0;
	const unsigned kControlStop = 1;
	const unsigned kControlShutdown = 5;
	bool Stops(unsigned code) { return code == kControlStop || code == kControlShutdown; }
	std::atomic<unsigned> g_pendingControl{kNoControl};

	int ControlRank(unsigned code)
	{
		if (code == kControlStop)
			return 3;
		if (code == kControlShutdown)
			return 2;
		return code == kNoControl ? 0 : 1;
	}

	void PostControl(unsigned code)
	{
		unsigned pending = g_pendingControl.load();
		while (ControlRank(code) > ControlRank(pending) &&
			!g_pendingControl.compare_exchange_weak(pending, code))
		{
		}
		// The run loop acts on it between its waits.
		platform::WakeMainLoop();
	}

	// Built by RunServiceMode before the dispatcher starts; read-only afterwards.
	std::map<unsigned, void (*)()> g_controlMap;
	int (*g_startCallback)() = nullptr;
	void (*g_runCallback)() = nullptr;

	void ReportStatus()
	{
		platform::ReportServiceStatus(g_status.state.load(), g_status.exitCode.load());
	}

	void SetStatus(unsigned state, unsigned exitCode)
	{
		g_status.state.store(state);
		g_status.exitCode.store(exitCode);
		ReportStatus();
	}

	// A shutdown does not unload the plug-ins, but leaving at once would cut
	// the requests in flight: their answers go out first, as at a stop.
	void Shutdown()
	{
		StopServer(false);
	}

	// Service thread, after the start-up: runs the control's callback and
	// reports the state it leads to.
	void ActOnControl(unsigned code)
	{
		std::map<unsigned, void (*)()>::const_iterator it = g_controlMap.find(code);
		if (it != g_controlMap.end())
			it->second();
		const bool stops = Stops(code);
		SetStatus(stops ? platform::kServiceStateStopped : platform::kServiceStateRunning, 0);
	}

	void ActOnPostedControl()
	{
		const unsigned code = g_pendingControl.exchange(kNoControl);
		if (code != kNoControl)
			ActOnControl(code);
	}

	void RegisterControl(unsigned code, void (*callback)())
	{
		g_controlMap[code] = callback;
		g_acceptedControls |= static_cast<unsigned>(ControlAcceptMask(code));
	}
}

int ControlAcceptMask(unsigned control_code)
{
	switch (control_code)
	{
	case 1: return 1;
	case 2:
	case 3: return 2;
	case 5: return 4;
	case 6: return 8;
	case 7:
	case 8:
	case 9:
	case 10: return 16;
	case 12: return 32;
	case 13: return 64;
	case 14: return 128;
	default: return 0;
	}
}

void ServiceMain()
{
	g_status.type = kServiceType;
	g_status.state.store(platform::kServiceStateStartPending);
	g_status.controlsAccepted.store(g_acceptedControls);

	int started = kStartupStarted;
	try
	{
		started = g_startCallback();
	}
	catch (...)
	{
		SetStatus(platform::kServiceStateStopped, kExitCodeFailure);
		return;
	}
	// A crashed start-up serves nothing: reported running, the service
	// manager would keep it and never restart it. So it stops at once with
	// the crash's code, and, as in the console, no plug-in is unloaded (those
	// that loaded were never started; a control that came meanwhile is moot).
	if (started == kCrashedStartupResult)
	{
		g_pendingControl.store(kNoControl);
		SetStatus(platform::kServiceStateStopped, static_cast<unsigned>(kCrashedStartupResult));
		return;
	}
	// Nor is a start whose port could not be opened: it stops as the run loop
	// would, plug-ins unloaded, but without a running report first.
	if (run_state::ListenFailed())
	{
		g_pendingControl.store(kNoControl);
		StopServer(true);
		SetStatus(platform::kServiceStateStopped, 1u);
		return;
	}
	// A stop or shutdown that came during the start-up is answered now, and
	// the service never reports running; an interrogation is answered by the
	// running report itself.
	const unsigned early = g_pendingControl.exchange(kNoControl);
	if (Stops(early))
		ActOnControl(early);
	else
		SetStatus(platform::kServiceStateRunning, 0);

	while (g_status.state.load() == platform::kServiceStateRunning)
	{
		try
		{
			g_runCallback();
		}
		catch (...)
		{
			SetStatus(platform::kServiceStateStopped, kExitCodeFailure);
			break;
		}
		ActOnPostedControl();
		if (g_status.state.load() != platform::kServiceStateRunning)
			break;
		// IServer::RequestStop or a listen failure: stop as a stop request would.
		if (!run_state::Running() && g_status.state.load() == platform::kServiceStateRunning)
		{
			StopServer(true);
			SetStatus(platform::kServiceStateStopped, run_state::ListenFailed() ? 1u : 0u);
		}
	}
}

void ServiceControlHandler(unsigned control_code)
{
	PostControl(control_code);
}

void ServiceStop()
{
	StopServer(true);
}

int ServiceInit()
{
	return RunServerGuarded();
}

void ServiceRun()
{
	AcceptStep();
}

int RunServiceMode()
{
	g_startCallback = ServiceInit;
	g_runCallback = ServiceRun;
	RegisterControl(kControlStop, ServiceStop);
	RegisterControl(kControlShutdown, Shutdown);
	platform::RunServiceDispatcher(ServiceMain, ServiceControlHandler);
	// The process ends with the code its stop was reported with, so that the
	// service manager sees a failed start or a failed listen as a failure.
	return static_cast<int>(g_status.exitCode.load());
}

ServiceStatusView CurrentServiceStatus()
{
	return ServiceStatusView{g_status.state.load(), g_status.controlsAccepted.load(), g_status.exitCode.load()};
}
