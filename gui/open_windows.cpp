#include "gui/open_windows.h"

#include "gui/dialogs/info.h"
#include "gui/dialogs/status.h"

bool OpenWindows::RaiseShown(Slot& slot)
{
	wxTopLevelWindow* window = slot.window.get();
	// A closed window is hidden before the toolkit frees it.
	if (window == nullptr || window->IsBeingDeleted() || !window->IsShown())
		return false;
	// Raise asks the window manager to bring it to the front and give it the
	// focus, from wherever it is on the desktop.
	window->Raise();
	return true;
}

template <class Make>
void OpenWindows::Open(Slot& slot, Make make)
{
	if (slot.opening || RaiseShown(slot))
		return;
	slot.opening = true;
	slot.window = static_cast<wxTopLevelWindow*>(make());
	slot.opening = false;
}

void OpenWindows::OpenInfo(const TrayApplication& tray)
{
	Open(info_, [&tray] { return new Info(tray); });
}

void OpenWindows::OpenStatus(platform::Clock& clock)
{
	Open(status_, [&clock] { return new Status(clock); });
}
