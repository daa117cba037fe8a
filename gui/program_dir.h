// The directory of the running executable, set once by the tray program's
// start-up before anything reads it, never changed afterwards. Both copies end
// with "/" (Linux paths); empty until start-up has set them.
// GUI thread only.
#pragma once

#include <string>

// Narrow copy: the directory in UTF-8 followed by "/".
extern std::string programDirUtf8;
// Wide copy: programDirUtf8 decoded from UTF-8.
extern std::u16string programDir;
