// Typing filters of the text fields: the name filter refuses "/", " ", "\",
// ":", "?", "*", the double quote, "<", ">" and "|"; the number filter of a
// settings field lets through exactly what MayBeTyped (gui/core/
// settings_values.h) allows for the field's unit. Each field gets its own
// copy. GUI thread only.
#pragma once

#include <wx/event.h>
#include <wx/validate.h>
#include <wx/valtext.h>

#include "gui/core/settings_values.h"

wxTextValidator MakeNameValidator();

// The decimal separator of the user's locale as the toolkit has set it up
// ("," under de_DE); "." where it has none usable.
char16_t LocaleDecimalPoint();

// Judges each typed character and each paste by the text the field would
// hold after it: refused (the field unchanged, the toolkit's bell rung)
// unless MayBeTyped takes that text, with the locale's decimal point. Keys
// without a character (moving, deleting) pass. Filters typing
// only; it never validates the whole window.
class NumberTypingValidator : public wxValidator
{
public:
	explicit NumberTypingValidator(SettingUnit unit);
	NumberTypingValidator(const NumberTypingValidator& other);

	wxObject* Clone() const override { return new NumberTypingValidator(*this); }
	bool Validate(wxWindow*) override { return true; }
	bool TransferToWindow() override { return true; }
	bool TransferFromWindow() override { return true; }

private:
	void OnChar(wxKeyEvent& event);
	void OnPaste(wxClipboardTextEvent& event);
	// The field's text with its selection (or at the insertion point) replaced by typed.
	bool Takes(const wxString& typed);

	SettingUnit unit_;
};
