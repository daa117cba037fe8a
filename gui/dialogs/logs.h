// The logs window: the backend's log points ("GET LOGPOINTS", fetched once) and
// the lines of the chosen one at the chosen minimum level ("GET LOGDATA",
// fetched again on every selection and filter change). Opened by the mode
// "logs":
//
//     Logs* window = new Logs(clock);  // fetches the log points; shown, not modal
//     window->ShowModal();             // returns at once after a failed fetch
//     window->Destroy();
//
// GUI thread only. When the first fetch fails the constructor shows the error
// box and closes the window (ClosedByError()). Its exchanges wait on the clock
// it is handed.
#pragma once

#include <string>
#include <vector>

#include "gui/backend_client.h"
#include "gui/dialogs/gui_logfiles.h"
#include "gui/dialogs/window_pattern.h"

// What the log text says when a log could not be fetched: these two lines
// (English, translated when shown).
constexpr const char* kLogNotLoadedText = "The log could not be loaded.";
constexpr const char* kLogNoConnectionText = "No connection to backup server.";

// The log text for the lines of one fetch: each line's text followed by "\r\n".
std::u16string LogLinesText(const std::vector<LogEntry>& lines);

class Logs : public ClosableOnError<GUILogfiles>
{
public:
	explicit Logs(platform::Clock& clock);

	// Both fetch the selected log point's lines at the filter's level; nothing
	// when no log point is selected. A fetch that fails says so in the text.
	void OnLogSelected(wxCommandEvent& event) override;
	void OnFilterChanged(wxCommandEvent& event) override;
	// The shared close routine.
	void OnExit(wxCommandEvent& event) override;

	// Row i of the list shows LogPoints()[i].text.
	const std::vector<LogEntry>& LogPoints() const { return logPoints; }

private:
	void ShowSelectedLog();

	platform::Clock& clock_;  // the exchanges'
	std::vector<LogEntry> logPoints;
};
