#include "gui/program_dir.h"

std::string programDirUtf8;
std::u16string programDir;
