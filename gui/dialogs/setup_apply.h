// The first-use setup's choices applied: the settings computed by
// ComputeSetupOutcome (gui/core/setup_choices.h) sent to the backend, the
// record "setup_wizard.cfg" rewritten.
//
// GUI thread only: sending runs the event loop between its waits.
#pragma once

#include <string>

#include "gui/core/setup_choices.h"

// ComputeSetupOutcome, then UpdateSettings with its text when there is one
// ("Error saving settings" on standard error when that fails), then the
// record rewritten in any case (a failed write is not reported).
void ApplySetupChoices(int fileChoice, int volumeChoice, const std::u16string& letters);

// ReadSetupChoices, then ApplySetupChoices with them.
void ApplyDefaultSetup();
