#include "gui/dialogs/setup_wizard.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "gui/core/poll_state.h"
#include "gui/dialogs/config_path.h"
#include "gui/dialogs/save_failure.h"
#include "gui/dialogs/setup_apply.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/wx_text.h"

SetupWizard::SetupWizard(platform::Clock& clock)
	: GUISetupWizard(TranslateLabel("Select files and volumes to backup")), clock_(clock)
{
	SetWindowIcon(*this);

	const SetupChoices choices = ReadSetupChoices();
	if (choices.fileChoice == kFileChoiceUserFiles)
		m_fileUserFiles->SetValue(true);
	else if (choices.fileChoice == kFileChoiceManual)
		m_fileManual->SetValue(true);
	if (choices.volumeChoice == kVolumeChoiceAllNonUsb)
	{
		m_volumeAll->SetValue(true);
	}
	else if (choices.volumeChoice == kVolumeChoiceManual)
	{
		m_volumeManual->SetValue(true);
		m_letters->Enable(true);
	}
	// ChangeValue: setting the text from the program raises no event.
	m_letters->ChangeValue(ToWxString(choices.letters));

	GetPageAreaSizer()->Add(m_pages.front());
}

int SetupWizard::FileChoice() const
{
	if (m_fileAll->GetValue())
		return kFileChoiceAll;
	if (m_fileUserFiles->GetValue())
		return kFileChoiceUserFiles;
	return kFileChoiceManual;
}

int SetupWizard::VolumeChoice() const
{
	if (m_volumeSystem->GetValue())
		return kVolumeChoiceSystem;
	if (m_volumeAll->GetValue())
		return kVolumeChoiceAllNonUsb;
	return kVolumeChoiceManual;
}

std::u16string SetupWizard::Letters() const
{
	return FromWxString(m_letters->GetValue());
}

void SetupWizard::OnVolumeChoice(wxCommandEvent&)
{
	m_letters->Enable(m_volumeManual->GetValue());
}

void SetupWizard::OnWizardFinished(wxWizardEvent&)
{
	// The choices were applied (and saved) while leaving the last page.
	if (FileChoice() != kFileChoiceManual)
		return;

	Close(false);
	ConfigPath* paths = new ConfigPath(clock_);
	paths->ShowModal();
	paths->Destroy();
	// Before the main loop this ends the process: the mode's own steps do not run.
	wxExit();
}

void SetupWizard::OnWizardCancel(wxWizardEvent&)
{
	// The wizard closes all the same; the kept record lets a later run send them.
	const SetupApplied applied = ApplyDefaultSetup(clock_);
	if (!applied.Saved())
		ShowSaveFailure(nullptr, kSettingsNotSavedText, applied.answer, kSentAgainLaterText);
}

void SetupWizard::OnWizardPageChanged(wxWizardEvent&)
{
}

namespace
{
	bool HasPageBefore(const wxWizardPage* page) { return page != nullptr && page->GetPrev() != nullptr; }
}

void SetupWizard::OnWizardPageChanging(wxWizardEvent& event)
{
	// Going back from the first page would end the wizard as if finished.
	if (!event.GetDirection() && !HasPageBefore(event.GetPage()))
	{
		event.Veto();
		return;
	}
	// Forward from the last page is "Finish": the last step that can still
	// refuse, so the choices are applied here and a failure keeps the wizard.
	if (event.GetDirection() && event.GetPage() != nullptr && event.GetPage()->GetNext() == nullptr)
	{
		if (!LettersAreVolumes())
		{
			event.Veto();
			return;
		}
		const SetupApplied applied = ApplySetupChoices(FileChoice(), VolumeChoice(), Letters(), clock_);
		if (!applied.Saved())
		{
			ShowSaveFailure(nullptr, kSettingsNotSavedText, applied.answer, kRetryWithFinishText);
			// The letters are what a user may change before trying again.
			if (m_letters->IsEnabled())
				m_letters->SetFocus();
			event.Veto();
		}
	}
}

bool SetupWizard::LettersAreVolumes()
{
	if (VolumeChoice() != kVolumeChoiceManual)
		return true;
	std::u16string bad;
	if (CheckVolumeLetters(Letters(), volumeProber, &bad))
		return true;
	ShowMessage(ToWxString(ReplacePlaceholder(FromWxString(TranslateLabel(kNotAVolumeText)), bad)),
		wxOK | wxICON_ERROR | wxCENTRE);
	m_letters->SetFocus();
	return false;
}

void SetupWizard::OnBackUpdateUI(wxUpdateUIEvent& event)
{
	// The toolkit leaves "< Back" enabled on the first page; checked on every
	// update so no page change of its own turns it back on.
	event.Enable(HasPageBefore(GetCurrentPage()));
}
