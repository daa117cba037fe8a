#include "gui/dialogs/save_failure.h"

#include <wx/msgdlg.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "gui/core/poll_state.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/wx_text.h"

void ShowSaveFailure(wxWindow* hadKeyboard, const char* englishLead, const ChangeAnswer& answer,
	const char* englishClosing)
{
	wxString why;
	if (!answer.reached)
		why = TranslateLabel("No connection to backup server.");
	else
		why = ToWxString(ReplacePlaceholder(FromWxString(TranslateLabel("The backup server answered: \"_1_\"")),
			QuotableReply(answer.reply)));
	// Once the box is closed the toolkit gives the keyboard to no widget of
	// the window (keys and Escape go nowhere until a click): it goes back to
	// where it was, as a check's box gives it back to its field.
	const wxWeakRef<wxWindow> focused(hadKeyboard);
	ShowMessage(TranslateLabel(englishLead) + "\n" + why + "\n\n" + TranslateLabel(englishClosing),
		wxOK | wxICON_ERROR | wxCENTRE);
	if (focused)
		focused->SetFocus();
}
