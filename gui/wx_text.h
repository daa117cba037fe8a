// Texts across the toolkit boundary: the program keeps UTF-16 std::u16string,
// the toolkit's wxString holds code points. Lossless for valid UTF-16; an
// unpaired surrogate ends the converted text. GUI thread (wxString is not shared).
#pragma once

#include <string>

#include <wx/string.h>

wxString ToWxString(const std::u16string& text);
std::u16string FromWxString(const wxString& text);

// The program's arguments are UTF-8 bytes whatever the locale (the toolkit's
// own conversion of argv follows the locale and, under C, reads each byte as
// a character or drops the argument). Bytes that are no UTF-8 become private
// code points and turn back into the same bytes, so ArgumentBytes gives every
// argument byte for byte as it was given.
wxString ArgumentText(const char* bytes);
std::string ArgumentBytes(const wxString& argument);
