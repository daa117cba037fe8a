/*
 * Builds a throwaway X desktop for tests out of helper programs: an Xvfb server, a trayer panel, a
 * private D-Bus session bus with dunst for notifications, and openbox when StartWindowManager asks
 * for it. The constructor starts them in order and stops at the first failure, leaving the reason
 * in error_. Every helper after Xvfb gets Environment(), so it reaches this display and bus. A
 * shell watchdog sends SIGTERM to the helpers once this process is gone, and the destructor stops
 * them itself. Queries about windows, geometry and tray icons run xdotool, xwininfo and xprop
 * through Run and parse their text.
 */
#include "tests/support/x_session.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/file_text.h"
#include "tests/support/run_command.h"

namespace
{
	// Bounds each wait for a helper to come up; StartNotifications uses one such deadline for both
	// the bus socket and dunst's answer.
	const int kStartTimeoutMs = 10000;

	// True only for a non-empty run of ASCII digits, the form of the display number Xvfb writes;
	// an empty line is false.
	bool AllDigits(const std::string& s)
	{
		if (s.empty())
			return false;
		for (char c : s)
			if (c < '0' || c > '9')
				return false;
		return true;
	}

	void Pause(int ms)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
	}

	// Ends a helper process gently first, so it can clean up its sockets.
	void Stop(std::unique_ptr<ChildProcess>& child)
	{
		if (!child)
			return;
		// A helper gets two seconds to exit after SIGTERM before it is killed; the object is
		// dropped either way.
		if (child->Running())
		{
			child->Signal(SIGTERM);
			if (!child->WaitForExit(2000, nullptr))
				child->Kill();
		}
		child.reset();
	}
}

// A name holding a '/' is returned as it stands. Otherwise each PATH entry is tried in order, and
// the first executable candidate wins; an empty entry means the current folder, and
// "/usr/bin:/bin" stands in when PATH is unset. For "Xvfb" with PATH "/opt::/usr/bin", the tries
// are /opt/Xvfb, ./Xvfb, then /usr/bin/Xvfb. The result is empty when none is executable.
std::string XSession::FindProgram(const std::string& name)
{
	if (name.find('/') != std::string::npos)
		return name;
	const char* path = std::getenv("PATH");
	std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
	std::string dir;
	while (std::getline(dirs, dir, ':'))
	{
		const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
		if (::access(candidate.c_str(), X_OK) == 0)
			return candidate;
	}
	return std::string();
}

XSession::XSession()
{
	if (folder_.path().empty())
		error_ = "no temporary folder";
	else if (::mkdir(folder_.File("runtime").c_str(), 0700) != 0)
		error_ = "no run-time folder";
	else if (StartXServer() && StartTrayHost())
		StartNotifications();
	// Started even after a failed step, so that whatever helpers are running get a watchdog.
	StartWatchdog();
}

// Stops the watchdog first, then the helpers in the reverse of their start order, with the X
// server last; Stop skips any helper never made.
XSession::~XSession()
{
	Stop(watchdog_);
	Stop(windowManager_);
	Stop(notifications_);
	Stop(bus_);
	Stop(trayHost_);
	Stop(xserver_);
}

// display_ and busAddress_ stay empty until their helpers are up, so trayer starts with an empty
// bus address.
std::vector<std::pair<std::string, std::string>> XSession::Environment() const
{
	return {
		{"DISPLAY", display_},
		{"DBUS_SESSION_BUS_ADDRESS", busAddress_},
		{"GDK_BACKEND", "x11"},
		{"NO_AT_BRIDGE", "1"},
		{"GTK_A11Y", "none"},
		// The session's own run-time folder, as a login has one: what the
		// programs keep there (their window locks) is this session's alone.
		{"XDG_RUNTIME_DIR", folder_.File("runtime")},
	};
}

// With -displayfd 1, Xvfb writes its display number to standard output, which goes to xvfb.log and
// is read back through Output().
bool XSession::StartXServer()
{
	const std::string xvfb = FindProgram("Xvfb");
	if (xvfb.empty())
	{
		error_ = "Xvfb not found";
		return false;
	}
	// -displayfd: the server picks a free display and writes its number.
	xserver_ = std::make_unique<ChildProcess>();
	ChildOptions o;
	o.program = xvfb;
	o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
	o.outputFile = folder_.File("xvfb.log");
	if (!xserver_->Start(o))
	{
		error_ = "Xvfb did not start";
		return false;
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		// Every 20 ms the output so far is scanned for an all-digit line: "99" gives display_
		// ":99". A server that has ended stops the wait early.
		for (const std::string& line : NonEmptyLines(xserver_->Output()))
			if (AllDigits(line))
			{
				display_ = ":" + line;
				return true;
			}
		if (!xserver_->Running() || xserver_->WaitForExit(0, nullptr))
			break;
		Pause(20);
	}
	error_ = "Xvfb gave no display: " + xserver_->Output();
	return false;
}

bool XSession::StartTrayHost()
{
	const std::string trayer = FindProgram("trayer");
	if (trayer.empty())
	{
		error_ = "trayer not found";
		return false;
	}
	trayHost_ = std::make_unique<ChildProcess>();
	ChildOptions o;
	o.program = trayer;
	o.argv = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "240",
		"--heighttype", "pixel", "--height", "32", "--transparent", "false", "--expand", "false"};
	o.setEnv = Environment();
	o.outputFile = folder_.File("trayer.log");
	if (!trayHost_->Start(o))
	{
		error_ = "trayer did not start";
		return false;
	}
	// trayer's panel window is named "panel".
	const std::vector<std::string> panels = WaitForWindows("^panel$", kStartTimeoutMs);
	if (panels.empty())
	{
		error_ = "trayer showed no panel: " + trayHost_->Output();
		return false;
	}
	// The first matching window becomes the panel whose tree WaitForTrayIcons reads.
	trayPanel_ = panels.front();
	return true;
}

bool XSession::StartNotifications()
{
	const std::string daemon = FindProgram("dbus-daemon");
	const std::string dunst = FindProgram("dunst");
	if (daemon.empty() || dunst.empty())
	{
		error_ = "dbus-daemon or dunst not found";
		return false;
	}
	// Our own session bus in the foreground, so the destructor can end it.
	const std::string socket = folder_.File("bus");
	busAddress_ = "unix:path=" + socket;
	bus_ = std::make_unique<ChildProcess>();
	ChildOptions b;
	b.program = daemon;
	b.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_};
	b.outputFile = folder_.File("dbus.log");
	if (!bus_->Start(b))
	{
		error_ = "dbus-daemon did not start";
		return false;
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
	// The bus counts as up once its socket file exists at the path given in --address.
	while (::access(socket.c_str(), F_OK) != 0)
	{
		if (std::chrono::steady_clock::now() >= deadline)
		{
			error_ = "the session bus did not come up: " + bus_->Output();
			return false;
		}
		Pause(20);
	}

	// A left click runs the notification's default action (the balloon click).
	const std::string config = folder_.File("dunstrc");
	WriteFileText(config,
		"[global]\n"
		"    mouse_left_click = do_action, close_current\n"
		"    mouse_middle_click = close_current\n"
		"    mouse_right_click = close_all\n"
		"    width = 400\n"
		"    origin = top-right\n"
		"    offset = 10x40\n"
		"    font = Monospace 10\n"
		"    show_indicators = false\n");
	notifications_ = std::make_unique<ChildProcess>();
	ChildOptions d;
	d.program = dunst;
	d.argv = {"dunst", "-config", config};
	d.setEnv = Environment();
	d.outputFile = folder_.File("dunst.log");
	if (!notifications_->Start(d))
	{
		error_ = "dunst did not start";
		return false;
	}
	// dunst owns org.freedesktop.Notifications once it answers dunstctl.
	while (std::chrono::steady_clock::now() < deadline)
	{
		// Run leaves code at -1 when dunstctl did not end in time or did not exit normally, so
		// only a clean 0 counts.
		int code = -1;
		Run({"dunstctl", "is-paused"}, 2000, &code);
		if (code == 0)
			return true;
		Pause(50);
	}
	error_ = "dunst did not answer: " + notifications_->Output();
	return false;
}

bool XSession::StartWindowManager()
{
	// Refuses unless the rest of the session is ready; error_ is then left as it was.
	if (!Ready())
		return false;
	const std::string openbox = FindProgram("openbox");
	if (openbox.empty())
	{
		error_ = "openbox not found";
		return false;
	}
	windowManager_ = std::make_unique<ChildProcess>();
	ChildOptions o;
	o.program = openbox;
	o.argv = {"openbox", "--sm-disable"};
	o.setEnv = Environment();
	// Its own configuration folder: the machine's defaults, never a user's.
	o.setEnv.push_back({"XDG_CONFIG_HOME", folder_.File("config")});
	o.outputFile = folder_.File("openbox.log");
	if (!windowManager_->Start(o))
	{
		error_ = "openbox did not start";
		return false;
	}
	// A window manager that manages the screen names its check window on the root.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		if (Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 2000).find("window id #") != std::string::npos)
		{
			// The watchdog was started before; it learns of this child too.
			Stop(watchdog_);
			StartWatchdog();
			return true;
		}
		// An openbox that has already exited ends the wait early, with its output put in error_.
		if (!windowManager_->Running() || windowManager_->WaitForExit(0, nullptr))
			break;
		Pause(50);
	}
	error_ = "openbox did not manage the screen: " + windowManager_->Output();
	return false;
}

void XSession::StartWatchdog()
{
	// Collects the pids of the helpers running now, e.g. " 101 102". A helper started later is not
	// among them, which is why StartWindowManager restarts the watchdog.
	std::string pids;
	for (const auto* child : {&xserver_, &trayHost_, &bus_, &notifications_, &windowManager_})
		if (*child && (*child)->Running())
			pids += " " + std::to_string((*child)->pid());
	// With no helper running there is nothing to guard. Otherwise the script probes this process
	// with kill -0 once a second, and once it is gone sends SIGTERM to the pids gathered here.
	if (pids.empty())
		return;
	// Polls this process; once it is gone, ends the helpers.
	const std::string script = "while kill -0 " + std::to_string(::getpid()) +
		" 2>/dev/null; do sleep 1; done; kill -TERM" + pids + " 2>/dev/null";
	watchdog_ = std::make_unique<ChildProcess>();
	ChildOptions o;
	o.program = "/bin/sh";
	o.argv = {"sh", "-c", script};
	o.outputFile = folder_.File("watchdog.log");
	watchdog_->Start(o);
}

// Output is empty when the command could not start or did not end in time (*exitCode is then -1),
// so callers' searches simply find nothing.
std::string XSession::Run(const std::vector<std::string>& argv, int timeoutMs, int* exitCode) const
{
	const CommandResult result = RunCommand(argv, timeoutMs, Environment());
	if (exitCode != nullptr)
		*exitCode = result.exitCode;
	return result.ended ? result.output : std::string();
}

// Polls xdotool every 50 ms until a window name matches the pattern, as xdotool reads it. Returns
// the ids found, or an empty list at the deadline; at least one search runs even with a zero
// timeout.
std::vector<std::string> XSession::WaitForWindows(const std::string& namePattern, int timeoutMs) const
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (;;)
	{
		std::vector<std::string> ids = NonEmptyLines(Run({"xdotool", "search", "--name", namePattern}, 3000));
		if (!ids.empty())
			return ids;
		if (std::chrono::steady_clock::now() >= deadline)
			return ids;
		Pause(50);
	}
}

// Reads four fields out of xwininfo's text, e.g. "Width: 240" sets width 240, and is true only
// when all four were found. Fields found before a miss are still written to *rect.
bool XSession::WindowGeometry(const std::string& windowId, Rect* rect) const
{
	const std::string info = Run({"xwininfo", "-id", windowId});
	int found = 0;
	for (const std::string& line : NonEmptyLines(info))
	{
		auto value = [&](const char* key, int* out) {
			const std::string::size_type at = line.find(key);
			if (at == std::string::npos)
				return;
			*out = std::atoi(line.c_str() + at + std::string(key).size());
			++found;
		};
		value("Absolute upper-left X:", &rect->x);
		value("Absolute upper-left Y:", &rect->y);
		value("Width:", &rect->width);
		value("Height:", &rect->height);
	}
	return found == 4;
}

bool XSession::FramedGeometry(const std::string& windowId, Rect* rect) const
{
	if (!WindowGeometry(windowId, rect))
		return false;
	// "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 22, 4": left, right, top, bottom.
	const std::string info = Run({"xprop", "-id", windowId, "_NET_FRAME_EXTENTS"});
	const std::string::size_type at = info.find(" = ");
	// Without a readable _NET_FRAME_EXTENTS value, the client geometry is returned unchanged.
	if (at == std::string::npos)
		return true;
	int left = 0, right = 0, top = 0, bottom = 0;
	if (std::sscanf(info.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
		return true;
	// With extents 1, 1, 22, 4, a 200x100 window at (50,60) becomes 202x126 at (49,38).
	rect->x -= left;
	rect->y -= top;
	rect->width += left + right;
	rect->height += top + bottom;
	return true;
}

std::vector<std::string> XSession::WaitForTrayIcons(size_t count, int timeoutMs) const
{
	// Docked icons are the named grandchildren of the panel (trayer wraps
	// each in a socket window).
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (;;)
	{
		std::vector<std::string> icons;
		for (const std::string& line : NonEmptyLines(Run({"xwininfo", "-id", trayPanel_, "-tree"})))
		{
			// "        0x400003 "WendroClientGUI": (...)  32x30+0+0  +991+1"
			const std::string::size_type id = line.find("0x");
			// Keeps lines that have a hex id followed by a quoted name. Unnamed windows are
			// skipped, and so are the header lines naming the panel, its parent and the root.
			if (id == std::string::npos || line.find('"', id) == std::string::npos || line.find("(has no name)") != std::string::npos)
				continue;
			if (line.find("Window id:") != std::string::npos || line.find("Parent window id:") != std::string::npos ||
				line.find("Root window id:") != std::string::npos)
				continue;
			icons.push_back(line.substr(id, line.find(' ', id) - id));
		}
		// Returns once count icons are seen, or at the deadline with however many were found, so
		// callers check the size.
		if (icons.size() >= count || std::chrono::steady_clock::now() >= deadline)
			return icons;
		Pause(50);
	}
}
