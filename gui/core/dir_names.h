// Default names of backup directories, as the backup-paths window gives them.
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "gui/core/backend_replies.h"

// text without every "*", ":", "/" and "\" (other characters kept in order).
std::u16string StripNameChars(const std::u16string& text);

// True when some directory of dirs has exactly this name (code units, case-sensitive).
bool DirNameExists(const std::u16string& name, const std::vector<BackupDir>& dirs);

// The path's last component without the stripped characters ("root" when
// nothing is left); when dirs already holds that name, the first free of
// name + "_0" .. name + "_99"; when all are taken, the name itself again.
std::u16string MakeUniqueDirName(const std::u16string& path, const std::vector<BackupDir>& dirs);
