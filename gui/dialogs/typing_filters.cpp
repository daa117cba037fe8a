#include "gui/dialogs/typing_filters.h"

// The toolkit's list filters compare whole texts; typing is filtered by the
// character lists, which judge each typed character on its own.
wxTextValidator MakeNameValidator()
{
	wxTextValidator validator(wxFILTER_EXCLUDE_CHAR_LIST);
	validator.SetCharExcludes("/ \\:?*\"<>|");
	return validator;
}

wxTextValidator MakeSpeedValidator()
{
	wxTextValidator validator(wxFILTER_INCLUDE_CHAR_LIST);
	validator.SetCharIncludes("0123456789-");
	return validator;
}
