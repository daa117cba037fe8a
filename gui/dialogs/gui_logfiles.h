// Layout of the logs window: the log points on the left; on the right the
// level filter above the log text, and "Exit". Widgets, event connections and
// the keys (Escape presses "Exit"; UseDialogKeys) only; behaviour is in Logs (gui/dialogs/logs.h). Widgets are children of the
// dialog and freed with it. GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The translation context of the window's "Exit", which closes this window:
// German says "Schließen" here and "Beenden" for quitting the tray program.
constexpr const char* kLogsWindowContext = "logs window";

class GUILogfiles : public wxDialog
{
public:
	// title: already translated. Laid out at that size and centred; the user
	// may resize and maximise it, the list and the read-only text grow with it.
	GUILogfiles(const wxString& title, const wxSize& size);
	~GUILogfiles() override;

	virtual void OnLogSelected(wxCommandEvent& event);
	virtual void OnFilterChanged(wxCommandEvent& event);
	virtual void OnExit(wxCommandEvent& event);

	wxListBox* logPointList = nullptr;
	wxStaticText* filterLabel = nullptr;
	wxChoice* filterChoice = nullptr;   // "Infos", "Warnings", "Errors": the index is the level sent
	wxTextCtrl* logText = nullptr;
	wxButton* exitButton = nullptr;
};
