// A private X desktop for tests of the tray program and its windows: Xvfb on a
// display it picks itself, trayer as the notification-area host, a D-Bus
// session bus and dunst as the notification service. The constructor starts
// them in that order and waits (bounded) until each is up; the destructor
// stops them all, also when a test fails half way, and a watchdog stops them
// when the test process dies without its destructors (killed by a time-out).
// One thread; not thread safe. Several sessions may run side by side (each has its own display and bus).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

class XSession
{
public:
	XSession();
	~XSession();
	XSession(const XSession&) = delete;
	XSession& operator=(const XSession&) = delete;

	// True when the X server, the tray host and the notification service are up.
	bool Ready() const { return error_.empty(); }
	// Why the session is not ready ("" when it is).
	const std::string& Error() const { return error_; }
	// ":<n>".
	const std::string& Display() const { return display_; }

	// Starts openbox as the window manager, as a desktop has one: it frames,
	// places and focuses windows. Waits (bounded) until it manages the screen;
	// false with Error() set when it is missing or did not come up. The
	// destructor stops it.
	bool StartWindowManager();

	// What a child needs to use this session: DISPLAY, DBUS_SESSION_BUS_ADDRESS
	// and quiet GTK settings (no accessibility bus), and XDG_RUNTIME_DIR, a
	// folder of the session's own. Add it to ChildOptions::setEnv.
	std::vector<std::pair<std::string, std::string>> Environment() const;

	// Runs a helper (xdotool, xwininfo, import, dunstctl...; looked up on PATH)
	// in this session and waits at most timeoutMs. Its standard output and
	// error, or "" when it did not end in time; *exitCode gets its exit code
	// (-1 when it did not end normally).
	std::string Run(const std::vector<std::string>& argv, int timeoutMs = 5000, int* exitCode = nullptr) const;

	// Ids of the visible and unmapped windows whose name matches the pattern
	// (xdotool search --name), waiting up to timeoutMs for at least one.
	std::vector<std::string> WaitForWindows(const std::string& namePattern, int timeoutMs) const;

	// The tray host's panel: where docked icons appear, in root coordinates.
	struct Rect
	{
		int x = 0, y = 0, width = 0, height = 0;
	};
	// Geometry of a window (xwininfo); false when it cannot be read.
	bool WindowGeometry(const std::string& windowId, Rect* rect) const;
	// The same with the window manager's frame around it (_NET_FRAME_EXTENTS;
	// the bare window where no frame is announced): what a user sees of it.
	bool FramedGeometry(const std::string& windowId, Rect* rect) const;
	// The windows docked into the tray host (icons), waiting up to timeoutMs
	// for at least `count` of them.
	std::vector<std::string> WaitForTrayIcons(size_t count, int timeoutMs) const;

	// A full path for a program on PATH; "" when there is none.
	static std::string FindProgram(const std::string& name);

private:
	bool StartXServer();
	bool StartTrayHost();
	bool StartNotifications();
	void StartWatchdog();

	TempFolder folder_;
	std::string error_;
	std::string display_;
	std::string busAddress_;
	std::string trayPanel_;  // window id of the tray host's panel
	std::unique_ptr<ChildProcess> xserver_;
	std::unique_ptr<ChildProcess> trayHost_;
	std::unique_ptr<ChildProcess> bus_;
	std::unique_ptr<ChildProcess> notifications_;
	std::unique_ptr<ChildProcess> windowManager_;
	std::unique_ptr<ChildProcess> watchdog_;
};
