#include "gui/wx_text.h"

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
