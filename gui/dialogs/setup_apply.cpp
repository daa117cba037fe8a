#include "gui/dialogs/setup_apply.h"

#include <iostream>

#include "gui/backend_client.h"

void ApplySetupChoices(int fileChoice, int volumeChoice, const std::u16string& letters)
{
	const SetupOutcome outcome = ComputeSetupOutcome(fileChoice, volumeChoice, letters);
	if (!outcome.settingsText.empty() && !UpdateSettings(outcome.settingsText).Ok())
		std::cerr << "Error saving settings" << std::endl;
	tray::CFileSettingsReader recordReader(kSetupRecordFile);
	WriteSettingsFile(recordReader, outcome.record, kSetupRecordFile);
}

void ApplyDefaultSetup()
{
	const SetupChoices choices = ReadSetupChoices();
	ApplySetupChoices(choices.fileChoice, choices.volumeChoice, choices.letters);
}
