// The tray program's toolkit side of the tray state (gui/core/poll_state.h):
// the catalogue's translation and the icons. GUI thread only (the translation
// lookup is the toolkit's).
#pragma once

#include <string>

#include <wx/icon.h>

#include "gui/core/poll_state.h"

// The catalogue's translation of an English text (the text itself when the
// catalogue has none). A Translator.
std::u16string TranslateText(const char* english);

// The icon of programDir + name + ".ico" at the system's small-icon size; an
// icon that is not Ok() when the file is missing or unreadable.
wxIcon LoadIconFile(const std::u16string& name);
