/*
 * Each folder is the fixed path with $WENDRO_FOLDERS_ROOT prepended, accepted only when stat shows
 * a directory.
 */
#include "platform/shell_folders.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace platform
{
	namespace
	{
		bool ExistingFolder(const char* folder, std::string* path)
		{
			const char* root = getenv("WENDRO_FOLDERS_ROOT");
			// Joined without a separator: root "/tmp/fx" gives "/tmp/fx/usr".
			std::string full = root != nullptr && *root != '\0' ? std::string(root) + folder : std::string(folder);
			struct stat st;
			if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
				return false;
			*path = full;
			return true;
		}
	}

	bool ProgramFilesFolder(std::string* path) { return ExistingFolder("/usr", path); }
	bool ProgramFilesFolderX86(std::string* path) { return ExistingFolder("/opt", path); }
}
