// The message box of a change that did not reach the backend or that the
// backend refused, for the windows that send one (settings, backup paths,
// the setup wizard). A window that stays open with the user's values says
// how to try again; this only tells the user. GUI thread only.
#pragma once

#include "gui/core/backend_replies.h"

class wxWindow;

// English leads (translated when shown).
constexpr const char* kSettingsNotSavedText = "The settings could not be saved.";
constexpr const char* kPathsNotSavedText = "The backup paths could not be saved.";

// English closing lines: how to try again, or what became of the change.
constexpr const char* kRetryWithOkText = "Your changes are still in the window. Press Ok to try again.";
constexpr const char* kRetryWithFinishText = "Your choices are still in the wizard. Press Finish to try again.";
constexpr const char* kSentAgainLaterText = "They will be sent again the next time the setup runs.";

// Shows (ShowMessage, wxOK | wxICON_ERROR | wxCENTRE) the translated lead,
// then why: no connection to the backend, or its reply quoted
// (QuotableReply), then the translated closing line after a blank line.
// hadKeyboard, the widget that had the keyboard before the change was sent
// (wxWindow::FindFocus() then; the windows refusing input during the exchange
// lose it), has it again afterwards; null: ShowMessage gives it back to the
// window's widget that had it last.
void ShowSaveFailure(wxWindow* hadKeyboard, const char* englishLead, const ChangeAnswer& answer,
	const char* englishClosing = kRetryWithOkText);
