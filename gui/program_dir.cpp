/*
 * Fills the three path globals from the executable's path; both directory copies end with a slash.
 */
#include "gui/program_dir.h"

#include "common/string_util.h"
#include "gui/core/tray_helpers.h"

std::string programPathUtf8;
std::string programDirUtf8;
std::u16string programDir;

void SetProgramPath(const std::string& exe)
{
	programPathUtf8 = exe;
	programDirUtf8 = DirectoryOfPath(exe) + "/";
	programDir = Utf8ToWide(programDirUtf8);
}
