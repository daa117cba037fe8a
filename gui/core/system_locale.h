// Which locale the user's environment asks for, as far as the tray program's
// language goes. Reads the environment: GUI thread only, while nothing
// changes it.
#pragma once

#include <string>

// The locale name that decides the language of messages: the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; "" when none is.
std::string MessagesLocaleName();

// True for the C and POSIX locales in all their spellings ("C", "POSIX",
// "C.UTF-8", "C.utf8", "C@euro") and for "" (nothing asked for): English, the
// program's own texts, with nothing to translate and no locale to set up.
bool IsPlainLocale(const std::string& name);
