// Typing filters of the text fields: the name filter refuses "/", " ", "\",
// ":", "?", "*", the double quote, "<", ">" and "|"; the speed filter lets only
// "0".."9" and "-" through. Each field gets its own copy. GUI thread only.
#pragma once

#include <wx/valtext.h>

wxTextValidator MakeNameValidator();
wxTextValidator MakeSpeedValidator();
