// The first-use setup wizard: which files and which volumes are backed up.
// Preselects the choices recorded by the last run; finishing applies the
// chosen ones, cancelling the recorded ones (gui/dialogs/setup_apply.h).
// Settings the backend did not take (no backend, or an answer other than
// "OK") are told in a message box (gui/dialogs/save_failure.h): "Finish" then
// keeps the wizard open with the user's choices, so it can be pressed again
// (and the backup-paths window does not open); "Cancel" still closes it.
// The mode "setupWizard" runs it:
//
//     SetupWizard* wizard = new SetupWizard(clock);
//     wxTheApp->SetTopWindow(wizard);
//     wizard->ShowPage(wizard->GetFirstPage(), true);
//     wizard->SetFocus();
//     wizard->Raise();
//     wizard->ShowModal();
//     wizard->Destroy();
//     wxExit();
//
// "Finish" with the manual volume choice first checks the letters as the
// settings window checks its volumes: a token that is no volume is named in a
// box and the wizard stays, sending nothing.
// "< Back" is disabled where no page comes before the shown one (the toolkit
// would finish the wizard on it), and going back from such a page is refused.
// Finishing with the manual file set ends the program itself (wxExit) after
// the backup-paths window has closed, so the caller's steps after RunWizard
// do not run then (wxExit before the main loop ends the process, code -1). GUI thread only.
#pragma once

#include "gui/core/settings_values.h"
#include "gui/dialogs/gui_setup_wizard.h"
#include "platform/clock.h"

class SetupWizard : public GUISetupWizard
{
public:
	// clock: what its exchanges (and the backup-paths window's) wait on.
	explicit SetupWizard(platform::Clock& clock);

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

	// Replaceable in tests: how the manual letters' volumes are probed.
	VolumeProber volumeProber = ProbeVolumeDevice;

private:
	// With the manual volume choice, the letters pass the settings window's
	// volume check; else its box "_1_ is not a volume" with the first token
	// that is none, the focus on the field, and false.
	bool LettersAreVolumes();

	platform::Clock& clock_;
};
