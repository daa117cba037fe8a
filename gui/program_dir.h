// The running executable's path and directory, set once by the tray program's
// start-up (SetProgramPath) before anything reads them, never changed
// afterwards; empty until then. The directory copies end with "/" (Linux
// paths). GUI thread only.
#pragma once

#include <string>

// The executable's full path in UTF-8: what the tray starts again with a mode.
extern std::string programPathUtf8;
// Narrow copy: the directory in UTF-8 followed by "/".
extern std::string programDirUtf8;
// Wide copy: programDirUtf8 decoded from UTF-8.
extern std::u16string programDir;

// Sets the three from the executable's path (the one place it is read).
void SetProgramPath(const std::string& exe);
