// Which of the tray process's modeless windows are open: at most one
// information window and one status window. Asking for a kind that is shown
// already raises that window instead of stacking a second one on it. A window
// counts as open from the moment it is asked for until it is closed: a closed
// one on its way out (destroyed at the next idle time) no longer counts, and
// a second request while the first window is still being made (the status
// window waits for the backend with the event loop running) is dropped.
//
// The windows own themselves; this holds them weakly, so it never keeps one
// alive nor points at a freed one. GUI thread only; not reentrant beyond what
// is said above.
#pragma once

#include <wx/toplevel.h>
#include <wx/weakref.h>

namespace platform
{
	class Clock;
}

struct TrayApplication;

class OpenWindows
{
public:
	// Raises the shown information window, or makes one for the tray.
	void OpenInfo(const TrayApplication& tray);
	// Raises the shown status window, or makes one (which shows itself only
	// when its first refresh works), its exchanges waiting on clock.
	void OpenStatus(platform::Clock& clock);

private:
	struct Slot
	{
		wxWeakRef<wxTopLevelWindow> window;
		bool opening = false;  // the window of this kind is being made
	};

	// True when the slot's window is shown: it is raised and focused.
	static bool RaiseShown(Slot& slot);
	// Make: a callable returning the new window.
	template <class Make>
	static void Open(Slot& slot, Make make);

	Slot info_;
	Slot status_;
};
