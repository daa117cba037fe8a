// Texts across the toolkit boundary: the program keeps UTF-16 std::u16string,
// the toolkit's wxString holds code points. Lossless for valid UTF-16; an
// unpaired surrogate ends the converted text. GUI thread (wxString is not shared).
#pragma once

#include <string>

#include <wx/string.h>

wxString ToWxString(const std::u16string& text);
std::u16string FromWxString(const wxString& text);
