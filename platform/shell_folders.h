// The program-files folders: "/usr" stands for the native one and "/opt" for
// the second (the 32-bit one on Windows). $WENDRO_FOLDERS_ROOT, when set and
// not empty, is put in front of both (tests point it at a fixture folder).
// Safe on any thread while the environment does not change.
#pragma once

#include <string>

namespace platform
{
	// False when the folder does not exist; *path is then unchanged.
	bool ProgramFilesFolder(std::string* path);
	bool ProgramFilesFolderX86(std::string* path);
}
