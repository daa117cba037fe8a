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

template <class W>
void OpenWindows::Open(Slot& slot)
{
	if (slot.opening || RaiseShown(slot))
		return;
	slot.opening = true;
	W* window = new W();
	slot.window = static_cast<wxTopLevelWindow*>(window);
	slot.opening = false;
}

void OpenWindows::OpenInfo()
{
	Open<Info>(info_);
}

void OpenWindows::OpenStatus()
{
	Open<Status>(status_);
}
