#include "gui/dialogs/logs.h"

#include <wx/utils.h>

#include "gui/backend_connection.h"
#include "gui/wx_text.h"

std::u16string LogLinesText(const std::vector<LogEntry>& lines)
{
	std::u16string text;
	for (const LogEntry& line : lines)
		text += line.text + u"\r\n";
	return text;
}

Logs::Logs(platform::Clock& clock)
	: ClosableOnError<GUILogfiles>(TranslateLabel("Logs"), wxSize(703, 522)), clock_(clock)
{
	SetWindowIcon(*this);
	{
		// The window shows only once the log points are there; until then the
		// pointer says that the program is at work.
		wxBusyCursor trying;
		logPoints = GetLogPoints(clock_);
	}
	if (lastExchangeFailed)
	{
		ShowBackendErrorAndClose();
		return;
	}
	for (const LogEntry& point : logPoints)
		logPointList->Append(ToWxString(point.text));
	// GTK selects the list's first row when the list takes the focus as the
	// window appears, which would fetch a log nobody asked for; the window
	// opens with the focus on "Exit" and nothing selected.
	exitButton->SetFocus();
	// The wait for the log points ran the event loop, in which GTK dropped the
	// hidden window's place.
	CentreOnDesktop(*this);
	Show(true);
}

void Logs::OnLogSelected(wxCommandEvent&)
{
	ShowSelectedLog();
}

void Logs::OnFilterChanged(wxCommandEvent&)
{
	ShowSelectedLog();
}

void Logs::OnExit(wxCommandEvent&)
{
	CloseWindow(*this);
}

void Logs::ShowSelectedLog()
{
	const int index = logPointList->GetSelection();
	if (index < 0 || static_cast<size_t>(index) >= logPoints.size())
		return;
	const int level = filterChoice->GetSelection();
	// A fetch waits with the event loop running; take the id before it.
	const int logId = logPoints[static_cast<size_t>(index)].id;
	std::vector<LogEntry> lines;
	{
		wxBusyCursor trying;
		lines = GetLogData(logId, level, clock_);
	}
	if (lastExchangeFailed)
	{
		// An empty pane would read as an empty log.
		logText->SetValue(TranslateLabel(kLogNotLoadedText) + "\n" + TranslateLabel(kLogNoConnectionText));
		return;
	}
	logText->SetValue(ToWxString(LogLinesText(lines)));
}
