#include "gui/dialogs/typing_filters.h"

#include <wx/clipbrd.h>
#include <wx/numformatter.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "gui/wx_text.h"

// The toolkit's list filters compare whole texts; typing is filtered by the
// character lists, which judge each typed character on its own.
wxTextValidator MakeNameValidator()
{
	wxTextValidator validator(wxFILTER_EXCLUDE_CHAR_LIST);
	validator.SetCharExcludes("/ \\:?*\"<>|");
	return validator;
}

char16_t LocaleDecimalPoint()
{
	const wxChar point = wxNumberFormatter::GetDecimalSeparator();
	// A separator outside the basic plane or a digit would be no point at all.
	if (point > 0xFFFF || (point >= '0' && point <= '9') || point == 0)
		return u'.';
	return static_cast<char16_t>(point);
}

NumberTypingValidator::NumberTypingValidator(SettingUnit unit)
	: unit_(unit)
{
	Bind(wxEVT_CHAR, &NumberTypingValidator::OnChar, this);
	Bind(wxEVT_TEXT_PASTE, &NumberTypingValidator::OnPaste, this);
}

NumberTypingValidator::NumberTypingValidator(const NumberTypingValidator& other)
	: NumberTypingValidator(other.unit_)
{
	Copy(other);
}

bool NumberTypingValidator::Takes(const wxString& typed)
{
	auto* field = wxDynamicCast(GetWindow(), wxTextCtrl);
	if (field == nullptr)
		return true;
	long from = 0;
	long to = 0;
	field->GetSelection(&from, &to);
	if (from == to)
		from = to = field->GetInsertionPoint();
	const wxString now = field->GetValue();
	const wxString after = now.Left(static_cast<size_t>(from)) + typed + now.Mid(static_cast<size_t>(to));
	return MayBeTyped(unit_, FromWxString(after), LocaleDecimalPoint());
}

void NumberTypingValidator::OnChar(wxKeyEvent& event)
{
	const int key = event.GetUnicodeKey();
	// Control keys and shortcuts (Ctrl+A, Backspace, Delete, arrows) carry no
	// character to judge.
	if (key == WXK_NONE || key < WXK_SPACE || key == WXK_DELETE || event.HasModifiers())
	{
		event.Skip();
		return;
	}
	if (Takes(wxString(static_cast<wxChar>(key))))
		event.Skip();
	else if (!wxValidator::IsSilent())
		wxBell();
}

void NumberTypingValidator::OnPaste(wxClipboardTextEvent& event)
{
	wxString pasted;
	if (wxTheClipboard->Open())
	{
		wxTextDataObject data;
		if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
			pasted = data.GetText();
		wxTheClipboard->Close();
	}
	if (Takes(pasted))
		event.Skip();
	else if (!wxValidator::IsSilent())
		wxBell();
}
