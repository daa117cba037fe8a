/*
 * Builds the information dialog: a logo beside a column of version label, version string, an empty
 * spare label and a read-only multi-line text, with Ok below at the right. Spacers and rows of
 * proportion 1, 6, 4 and 2 share the window's height between top gap, main row, gap and button
 * row. After laying out, the constructor grows the client area to what the widgets need, since the
 * size passed in can be too small. Ok's click goes to a virtual handler that only hands the event
 * to SkipEvent.
 */
#include "gui/dialogs/gui_info.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/filefn.h>

#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/wx_text.h"

namespace
{
	wxBitmap LoadLogo()
	{
		const wxString file = ToWxString(programDir + u"logo1.png");
		// Loading a missing file would raise a toolkit error message.
		if (!wxFileExists(file))
			return wxNullBitmap;
		return wxBitmap(file, wxBITMAP_TYPE_ANY);
	}

	wxStaticText* MakeLabel(wxWindow* parent, const wxString& text)
	{
		wxStaticText* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
		// Wrap(-1) leaves the text unwrapped.
		label->Wrap(-1);
		return label;
	}
}

GUIInfo::GUIInfo(const wxString& title, const wxSize& size)
	: wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
	SetSizeHints(wxDefaultSize, wxDefaultSize);

	wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
	outer->Add(0, 0, 1, wxEXPAND, 5);

	wxBoxSizer* mainRow = new wxBoxSizer(wxHORIZONTAL);
	mainRow->Add(0, 0, 1, wxEXPAND, 5);
	logo = new wxStaticBitmap(this, wxID_ANY, LoadLogo(), wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
	// The fixed minimum keeps the logo's 100 x 91 place even when no bitmap was loaded.
	logo->SetMinSize(wxSize(100, 91));
	mainRow->Add(logo, 0, wxALL, 5);
	mainRow->Add(0, 0, 1, wxEXPAND, 5);

	wxBoxSizer* textColumn = new wxBoxSizer(wxVERTICAL);
	versionLabel = MakeLabel(this, TranslateLabel("Version:"));
	textColumn->Add(versionLabel, 0, wxALL, 5);
	versionText = MakeLabel(this, wxString::FromAscii(kVersionText));
	textColumn->Add(versionText, 0, wxALL, 5);
	spareLabel = MakeLabel(this, wxEmptyString);
	textColumn->Add(spareLabel, 0, wxALL, 5);
	infoText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(370, 400),
		wxVSCROLL | wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP, wxDefaultValidator, "text");
	textColumn->Add(infoText, 0, wxALL, 5);
	mainRow->Add(textColumn, 5, wxEXPAND, 5);
	outer->Add(mainRow, 6, wxEXPAND, 5);

	outer->Add(0, 0, 4, wxEXPAND, 5);

	wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
	buttonRow->Add(0, 0, 1, wxEXPAND, 5);
	okButton = new wxButton(this, wxID_ANY, TranslateLabel("Ok"), wxDefaultPosition, wxDefaultSize, 0,
		wxDefaultValidator, "button");
	buttonRow->Add(okButton, 0, wxALL, 5);
	outer->Add(buttonRow, 2, wxEXPAND, 5);

	SetSizer(outer);
	// The fixed size is smaller than the 370 x 400 text and the logo need;
	// grow the window to the widgets' own sizes (not the sizer's minimum, which
	// the proportions blow up) so that the text and "Ok" are not cut off.
	const wxSize logoNeed = logo->GetMinSize() + wxSize(10, 10);
	const wxSize textNeed = textColumn->GetMinSize();
	wxSize client = GetClientSize();
	// IncTo only grows: with the 110 x 101 logo need and, say, a 380 x 560 text column, the client
	// becomes at least 490 wide and 560 plus the button row's height tall.
	client.IncTo(wxSize(logoNeed.x + textNeed.x, std::max(logoNeed.y, textNeed.y) + buttonRow->GetMinSize().y));
	SetClientSize(client);
	Layout();

	okButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIInfo::OnOk), nullptr, this);
	// Ok is both the Escape and the Enter button.
	UseDialogKeys(*this, okButton, okButton);
}

GUIInfo::~GUIInfo()
{
	okButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIInfo::OnOk), nullptr, this);
}

void GUIInfo::OnOk(wxCommandEvent& event) { SkipEvent(event); }
