/*
 * Shows the failure box for a change the backend did not take: translated lead, one reason line,
 * blank line, translated closing.
 */
#include "gui/dialogs/save_failure.h"

#include <wx/msgdlg.h>
#include <wx/window.h>

#include "gui/core/poll_state.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/wx_text.h"

void ShowSaveFailure(wxWindow* hadKeyboard, const char* englishLead, const ChangeAnswer& answer,
	const char* englishClosing)
{
	wxString why;
	// The translation is done before the reply replaces "_1_", so translated texts must keep the
	// placeholder.
	if (!answer.reached)
		why = TranslateLabel("No connection to backup server.");
	else
		why = ToWxString(ReplacePlaceholder(FromWxString(TranslateLabel("The backup server answered: \"_1_\"")),
			QuotableReply(answer.reply)));
	ShowMessage(TranslateLabel(englishLead) + "\n" + why + "\n\n" + TranslateLabel(englishClosing),
		wxOK | wxICON_ERROR | wxCENTRE, hadKeyboard);
}
