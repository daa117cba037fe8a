/*
 * Builds the backup-paths dialog's widgets: a list over a name row, then Ok and Abort at the left
 * and Add path and Remove path pushed right, all between 10-pixel side margins. The constructor
 * sizes the window to its sizer, centres it, then connects the list, the name field and the four
 * buttons to virtual handlers; since the handlers are reached through pointers to virtual members,
 * a subclass's overrides receive the events. The base handlers only hand the event to SkipEvent,
 * and the destructor disconnects exactly what the constructor connected.
 */
#include "gui/dialogs/gui_config_path.h"

#include <algorithm>

#include "gui/dialogs/window_pattern.h"

GUIConfigPath::GUIConfigPath(const wxString& title)
	: wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
	SetSizeHints(wxDefaultSize, wxDefaultSize);

	wxBoxSizer* outer = new wxBoxSizer(wxHORIZONTAL);
	outer->Add(10, 0, 0, wxEXPAND, 5);

	wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
	m_dirs = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
	// The list's minimum of 450 x 400 sets most of the window's size, since the dialog is fitted
	// to its sizer.
	m_dirs->SetMinSize(wxSize(450, 400));
	column->Add(m_dirs, 0, wxALL, 5);

	wxBoxSizer* nameRow = new wxBoxSizer(wxHORIZONTAL);
	m_nameLabel = new wxStaticText(this, wxID_ANY, TranslateLabel("Name:"), wxDefaultPosition, wxDefaultSize, 0);
	// At least 40 wide, and never narrower than its text (GTK fonts are wider).
	m_nameLabel->SetMinSize(wxSize(std::max(40, m_nameLabel->GetBestSize().GetWidth()), -1));
	nameRow->Add(m_nameLabel, 0, wxALL | wxALIGN_CENTER, 5);
	m_name = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
	m_name->SetMinSize(wxSize(200, -1));
	// Disabled at first, so there is no row for a typed name to go to until one is selected.
	m_name->Enable(false);
	nameRow->Add(m_name, 0, wxALL, 5);
	column->Add(nameRow, 0, wxEXPAND, 5);

	column->Add(0, 20, 0, wxEXPAND, 5);

	wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
	m_ok = new wxButton(this, wxID_ANY, TranslateLabel("Ok"), wxDefaultPosition, wxDefaultSize, 0);
	buttonRow->Add(m_ok, 0, wxALL, 5);
	m_abort = new wxButton(this, wxID_ANY, TranslateLabel("Abort"), wxDefaultPosition, wxDefaultSize, 0);
	buttonRow->Add(m_abort, 0, wxALL, 5);
	// Stretching spacer: proportion 1 takes the row's spare width, pushing the path buttons to the
	// right edge, and its 40-pixel height sets the row's minimum height.
	buttonRow->Add(0, 40, 1, wxEXPAND, 5);
	m_addPath = new wxButton(this, wxID_ANY, TranslateLabel("Add path"), wxDefaultPosition, wxDefaultSize, 0);
	buttonRow->Add(m_addPath, 0, wxALL, 5);
	m_removePath = new wxButton(this, wxID_ANY, TranslateLabel("Remove path"), wxDefaultPosition, wxDefaultSize, 0);
	buttonRow->Add(m_removePath, 0, wxALL, 5);
	column->Add(buttonRow, 1, wxEXPAND, 5);

	outer->Add(column, 1, wxEXPAND, 5);
	outer->Add(10, 0, 0, wxEXPAND, 5);

	SetSizer(outer);
	Layout();
	// Fit after Layout sizes the dialog to the sizer's minimum; centring comes after so the final
	// size is used.
	outer->Fit(this);
	CentreOnDesktop(*this);

	m_dirs->Connect(wxEVT_COMMAND_LISTBOX_SELECTED, wxCommandEventHandler(GUIConfigPath::OnDirSelected), nullptr, this);
	m_name->Connect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(GUIConfigPath::OnNameChanged), nullptr, this);
	m_ok->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnOk), nullptr, this);
	m_abort->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnAbort), nullptr, this);
	m_addPath->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnAddPath), nullptr, this);
	m_removePath->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnRemovePath), nullptr, this);
	// Abort is the Escape button and Ok the Enter button.
	UseDialogKeys(*this, m_abort, m_ok);
}

GUIConfigPath::~GUIConfigPath()
{
	// Disconnect removes a handler only when event type, function and sink match the Connect call.
	m_dirs->Disconnect(wxEVT_COMMAND_LISTBOX_SELECTED, wxCommandEventHandler(GUIConfigPath::OnDirSelected), nullptr, this);
	m_name->Disconnect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(GUIConfigPath::OnNameChanged), nullptr, this);
	m_ok->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnOk), nullptr, this);
	m_abort->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnAbort), nullptr, this);
	m_addPath->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnAddPath), nullptr, this);
	m_removePath->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIConfigPath::OnRemovePath), nullptr, this);
}

void GUIConfigPath::OnDirSelected(wxCommandEvent& event) { SkipEvent(event); }
void GUIConfigPath::OnNameChanged(wxCommandEvent& event) { SkipEvent(event); }
void GUIConfigPath::OnOk(wxCommandEvent& event) { SkipEvent(event); }
void GUIConfigPath::OnAbort(wxCommandEvent& event) { SkipEvent(event); }
void GUIConfigPath::OnAddPath(wxCommandEvent& event) { SkipEvent(event); }
void GUIConfigPath::OnRemovePath(wxCommandEvent& event) { SkipEvent(event); }
