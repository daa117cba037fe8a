/*
 * Applies the setup choices: the computed settings text is sent when there is one, and the setup
 * record is rewritten only when nothing was sent or the backend answered OK.
 */
#include "gui/dialogs/setup_apply.h"

#include <iostream>

#include "gui/backend_client.h"

SetupApplied ApplySetupChoices(int fileChoice, int volumeChoice, const std::u16string& letters,
	platform::Clock& clock)
{
	const SetupOutcome outcome = ComputeSetupOutcome(fileChoice, volumeChoice, letters);
	SetupApplied applied;
	// An empty text sends nothing; Saved() is then true and the record is rewritten.
	if (!outcome.settingsText.empty())
	{
		applied.sent = true;
		applied.answer = UpdateSettings(outcome.settingsText, clock);
	}
	if (!applied.Saved())
	{
		std::cerr << "Error saving settings" << std::endl;
		return applied;
	}
	tray::CFileSettingsReader recordReader(kSetupRecordFile);
	WriteSettingsFile(recordReader, outcome.record, kSetupRecordFile);
	return applied;
}

SetupApplied ApplyDefaultSetup(platform::Clock& clock)
{
	const SetupChoices choices = ReadSetupChoices();
	return ApplySetupChoices(choices.fileChoice, choices.volumeChoice, choices.letters, clock);
}
