// The message box of a change that did not reach the backend or that the
// backend refused, for the windows that send one (settings, backup paths).
// The window stays open with the user's values so that "Ok" can be tried
// again; this only tells the user. GUI thread only.
#pragma once

#include "gui/core/backend_replies.h"

// English leads (translated when shown).
constexpr const char* kSettingsNotSavedText = "The settings could not be saved.";
constexpr const char* kPathsNotSavedText = "The backup paths could not be saved.";

// Shows (ShowMessage, wxOK | wxICON_ERROR | wxCENTRE) the translated lead,
// then why: no connection to the backend, or its reply quoted
// (QuotableReply), then that the changes are kept for another try.
void ShowSaveFailure(const char* englishLead, const ChangeAnswer& answer);
