#include "gui/dialogs/gui_logfiles.h"

#include <wx/arrstr.h>

#include "gui/dialogs/window_pattern.h"

GUILogfiles::GUILogfiles(const wxString& title, const wxSize& size)
	// Resizable: the list and the log text grow with the window, so a long
	// log can be read maximised.
	: wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
		  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX, "dialog")
{
	SetSizeHints(wxDefaultSize, wxDefaultSize);

	wxBoxSizer* outer = new wxBoxSizer(wxHORIZONTAL);
	logPointList = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
		wxDefaultValidator, "listBox");
	outer->Add(logPointList, 0, wxEXPAND | wxALL, 5);

	wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);

	wxBoxSizer* filterRow = new wxBoxSizer(wxHORIZONTAL);
	filterRow->Add(0, 0, 1, wxEXPAND, 5);
	filterLabel = new wxStaticText(this, wxID_ANY, TranslateLabel("Filter:"), wxDefaultPosition, wxDefaultSize, 0,
		"staticText");
	filterLabel->Wrap(-1);
	filterRow->Add(filterLabel, 0, wxALL, 5);
	wxArrayString levels;
	levels.Add(TranslateLabel("Infos"));
	levels.Add(TranslateLabel("Warnings"));
	levels.Add(TranslateLabel("Errors"));
	filterChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, levels, 0, wxDefaultValidator,
		"choice");
	filterChoice->SetSelection(0);
	filterRow->Add(filterChoice, 0, wxALL, 5);
	column->Add(filterRow, 1, wxEXPAND, 5);

	// The backend's log is read here, never edited.
	logText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
		wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
	column->Add(logText, 15, wxEXPAND | wxALL, 5);

	wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
	buttonRow->Add(0, 0, 1, wxEXPAND, 5);
	exitButton = new wxButton(this, wxID_ANY, TranslateLabelInContext(kLogsWindowContext, "Exit"), wxDefaultPosition,
		wxDefaultSize, 0, wxDefaultValidator, "button");
	buttonRow->Add(exitButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
	// The spacer keeps the button at the right edge; wxALIGN_RIGHT beside
	// wxEXPAND would change nothing and makes the toolkit assert.
	column->Add(buttonRow, 1, wxEXPAND, 5);

	outer->Add(column, 1, wxEXPAND, 5);

	SetSizer(outer);
	// On GTK a size given at creation is taken before the window manager's
	// frame is known and the window keeps no place of its own; set here, the
	// size is the window's when it is centred.
	SetSize(size);
	Layout();
	CentreOnDesktop(*this);

	logPointList->Connect(wxEVT_COMMAND_LISTBOX_SELECTED, wxCommandEventHandler(GUILogfiles::OnLogSelected), nullptr, this);
	filterChoice->Connect(wxEVT_COMMAND_CHOICE_SELECTED, wxCommandEventHandler(GUILogfiles::OnFilterChanged), nullptr, this);
	exitButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUILogfiles::OnExit), nullptr, this);
	// "Exit" is the way out, not a default: Enter stays with the list, the
	// choice and the text, and presses "Exit" only where it has the focus.
	UseDialogKeys(*this, exitButton, nullptr);
}

GUILogfiles::~GUILogfiles()
{
	logPointList->Disconnect(wxEVT_COMMAND_LISTBOX_SELECTED, wxCommandEventHandler(GUILogfiles::OnLogSelected), nullptr, this);
	filterChoice->Disconnect(wxEVT_COMMAND_CHOICE_SELECTED, wxCommandEventHandler(GUILogfiles::OnFilterChanged), nullptr, this);
	exitButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUILogfiles::OnExit), nullptr, this);
}

void GUILogfiles::OnLogSelected(wxCommandEvent& event) { SkipEvent(event); }
void GUILogfiles::OnFilterChanged(wxCommandEvent& event) { SkipEvent(event); }
void GUILogfiles::OnExit(wxCommandEvent& event) { SkipEvent(event); }
