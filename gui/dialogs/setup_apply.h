// The first-use setup's choices applied: the settings computed by
// ComputeSetupOutcome (gui/core/setup_choices.h) sent to the backend, the
// record "setup_wizard.cfg" rewritten once they are saved.
//
// The record holds what was last written to the backend, and the next run
// sends only values that still match it; so it is rewritten only when the
// backend took the settings (or there was nothing to send). After a failure
// the old record stays and a later run sends the same settings again.
//
// GUI thread only: sending runs the event loop between its waits.
#pragma once

#include <string>

#include "gui/core/backend_replies.h"
#include "gui/core/setup_choices.h"
#include "platform/clock.h"

// What applying did: whether settings were sent, and the backend's answer.
struct SetupApplied {
	bool sent = false;    // false: nothing was to be sent
	ChangeAnswer answer;  // when sent
	bool Saved() const { return !sent || answer.Ok(); }
};

// ComputeSetupOutcome, then UpdateSettings with its text when there is one.
// Saved: the record rewritten (a failed write is not reported). Not saved:
// "Error saving settings" on standard error and the record left as it was.
// Shows nothing; the wizard tells the user. The exchange waits on clock.
SetupApplied ApplySetupChoices(int fileChoice, int volumeChoice, const std::u16string& letters,
	platform::Clock& clock);

// ReadSetupChoices, then ApplySetupChoices with them.
SetupApplied ApplyDefaultSetup(platform::Clock& clock);
