// Layout of the information window: the logo, the version and the information
// text, and "Ok". Widgets, the one event connection and the keys (Escape and
// Enter press "Ok"; UseDialogKeys) only; behaviour is in Info
// (gui/dialogs/info.h). Not centred. Widgets are children of the dialog
// and freed with it. GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Shown after "Version:" in every language.
constexpr const char* kVersionText = "    1.4.11";

class GUIInfo : public wxDialog
{
public:
	// title: already translated. The logo is programDir + "logo1.png"; a
	// missing logo leaves an empty picture. The window is `size`, grown where
	// its widgets need more (the text alone is 370 x 400).
	GUIInfo(const wxString& title, const wxSize& size);
	~GUIInfo() override;

	virtual void OnOk(wxCommandEvent& event);

	wxStaticBitmap* logo = nullptr;
	wxStaticText* versionLabel = nullptr;
	wxStaticText* versionText = nullptr;
	wxStaticText* spareLabel = nullptr;
	wxTextCtrl* infoText = nullptr;     // read-only
	wxButton* okButton = nullptr;
};
