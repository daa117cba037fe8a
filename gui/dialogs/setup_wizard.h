// The first-use setup wizard: which files and which volumes are backed up.
// Preselects the choices recorded by the last run; finishing applies the
// chosen ones, cancelling the recorded ones (gui/dialogs/setup_apply.h).
// Settings the backend did not take (no backend, or an answer other than
// "OK") are told in a message box (gui/dialogs/save_failure.h): "Finish" then
// keeps the wizard open with the user's choices, so it can be pressed again
// (and the backup-paths window does not open); "Cancel" still closes it.
// The mode "setupWizard" runs it:
//
//     SetupWizard* wizard = new SetupWizard();
//     wxTheApp->SetTopWindow(wizard);
//     wizard->ShowPage(wizard->GetFirstPage(), true);
//     wizard->SetFocus();
//     wizard->Raise();
//     wizard->ShowModal();
//     wizard->Destroy();
//     wxExit();
//
// "< Back" is disabled where no page comes before the shown one (the toolkit
// would finish the wizard on it), and going back from such a page is refused.
// Finishing with the manual file set ends the program itself (wxExit) after
// the backup-paths window has closed, so the caller's steps after RunWizard
// do not run then (wxExit before the main loop ends the process, code -1). GUI thread only.
#pragma once

#include "gui/dialogs/gui_setup_wizard.h"

class SetupWizard : public GUISetupWizard
{
public:
	SetupWizard();

	void OnWizardCancel(wxWizardEvent& event) override;
	void OnWizardFinished(wxWizardEvent& event) override;
	void OnWizardPageChanged(wxWizardEvent& event) override;
	void OnWizardPageChanging(wxWizardEvent& event) override;
	void OnBackUpdateUI(wxUpdateUIEvent& event) override;
	void OnVolumeChoice(wxCommandEvent& event) override;

	wxWizardPage* GetFirstPage() const { return m_pages.front(); }

	// The choices the buttons and the letters field show now.
	int FileChoice() const;
	int VolumeChoice() const;
	std::u16string Letters() const;
};
