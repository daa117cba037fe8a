// The status window: the backend's detailed status ("STATUS DETAIL"), kept
// current by a refresh each second while the window is visible. Opened by the
// tray (left click, menu "Status"), never modally; a second request raises the
// open one (gui/open_windows.h):
//
//     new Status(clock);   // shows itself when the first refresh worked
//
// The window owns itself: once it is closed (by the user, or given up after
// the error box) or hidden its timer stops and it destroys itself when no
// refresh of its own is under way; callers that keep a pointer to it hold it
// weakly (wxWeakRef). Escape closes it as the close box does.
//
// GUI thread only. Each refresh runs one exchange, which runs the event loop
// while it waits, so a tick of the same window may run inside a refresh. The
// exchanges wait on the clock the window is handed.
#pragma once

#include <wx/timer.h>

#include "gui/backend_client.h"
#include "gui/dialogs/gui_status.h"

class Status : public GUIStatus, public wxTimer
{
public:
	// Refreshes once; shows itself and starts the 1 s timer when that worked,
	// else shows the error box and closes (never shown).
	explicit Status(platform::Clock& clock);
	~Status() override;

	// One tick: stops when the window is not visible, else refreshes with
	// retryCounter (60 again after a success, one less after a failure).
	void Notify() override;

	// Fetches the status and updates the widgets when it changed in a way that
	// shows. False when it could not be fetched: the window then says that it
	// cannot reach the backend until the next answer, and when counter is below
	// 2 the failure also stops the timer, shows the error box and hides and
	// closes the window.
	bool Refresh(int counter);
	using wxWindow::Refresh;

	int RetryCounter() const { return retryCounter; }
	// True once the window has given up after a failed refresh.
	bool GaveUp() const { return gaveUp; }

private:
	// Closing hides the window and releases it.
	void OnClose(wxCloseEvent& event);
	// Destroys the window once it is hidden, its timer stopped and no refresh
	// of its own runs (a refresh still waiting would use freed widgets).
	void ReleaseWhenDone();
	void ShowDetails(const StatusDetails& d);
	// A refresh that found no backend: the status line says so, the rest of
	// the backend's last answer is cleared.
	void ShowNoConnection();

	platform::Clock& clock_;    // the exchanges'
	StatusDetails lastDetails;  // last shown; ok false until the first success
	int retryCounter = 60;
	int refreshDepth = 0;       // refreshes of this window under way (nested through the event loop)
	bool gaveUp = false;
	bool releaseRequested = false;
};
