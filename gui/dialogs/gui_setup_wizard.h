// Layout of the setup wizard: one simple page with the file-set radio group,
// the volume radio group and the field for typed drive letters. Widgets and
// event connections only; behaviour is in SetupWizard (gui/dialogs/setup_wizard.h).
// Widgets are children of the page and freed with it. GUI thread only.
#pragma once

#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include <vector>

class GUISetupWizard : public wxWizard
{
public:
	explicit GUISetupWizard(const wxString& title);
	~GUISetupWizard() override;

	virtual void OnWizardCancel(wxWizardEvent& event);
	virtual void OnWizardFinished(wxWizardEvent& event);
	virtual void OnWizardPageChanged(wxWizardEvent& event);
	virtual void OnWizardPageChanging(wxWizardEvent& event);
	virtual void OnBackUpdateUI(wxUpdateUIEvent& event);  // the "< Back" button's state
	virtual void OnVolumeChoice(wxCommandEvent& event);

	// The one page; the mode "setupWizard" runs the wizard from its first element.
	std::vector<wxWizardPageSimple*> m_pages;

	wxStaticText* m_fileHeading = nullptr;
	wxRadioButton* m_fileAll = nullptr;        // file choice 0, starts the group
	wxRadioButton* m_fileUserFiles = nullptr;  // file choice 1
	wxRadioButton* m_fileManual = nullptr;     // file choice 2
	wxStaticText* m_volumeHeading = nullptr;
	wxRadioButton* m_volumeSystem = nullptr;   // volume choice 0, starts the group
	wxRadioButton* m_volumeAll = nullptr;      // volume choice 1
	wxRadioButton* m_volumeManual = nullptr;   // volume choice 2
	wxStaticText* m_indent = nullptr;
	wxTextCtrl* m_letters = nullptr;           // disabled unless volume choice 2
};
