/*
 * Converts text between the program's UTF-16 strings and wxString through UTF-8, and converts
 * argument bytes with a UTF-8 converter that keeps invalid bytes.
 */
#include "gui/wx_text.h"

#include <wx/strconv.h>

#include "common/string_util.h"

// Both ways go through UTF-8 with explicit lengths, so NUL characters stay.
wxString ToWxString(const std::u16string& text)
{
	const std::string utf8 = WideToUtf8(text);
	return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::u16string FromWxString(const wxString& text)
{
	const wxScopedCharBuffer utf8 = text.utf8_str();
	return Utf8ToWide(std::string(utf8.data(), utf8.length()));
}

namespace
{
	const wxMBConvUTF8& ArgumentConversion()
	{
		// One static converter serves every call; invalid bytes become private-use code points,
		// which mb_str with the same converter turns back into those bytes.
		static const wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
		return conversion;
	}
}

wxString ArgumentText(const char* bytes)
{
	return wxString(bytes, ArgumentConversion());
}

std::string ArgumentBytes(const wxString& argument)
{
	const wxScopedCharBuffer bytes = argument.mb_str(ArgumentConversion());
	return std::string(bytes.data(), bytes.length());
}
