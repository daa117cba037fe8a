#include "platform/local_users.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
	namespace
	{
		const char* PasswdFileOverride()
		{
			const char* file = getenv("WENDRO_PASSWD_FILE");
			return file != nullptr && *file != '\0' ? file : nullptr;
		}

		bool HasLoginShell(const passwd& entry)
		{
			if (entry.pw_shell == nullptr || *entry.pw_shell == '\0')
				return false;
			const char* slash = strrchr(entry.pw_shell, '/');
			const char* name = slash != nullptr ? slash + 1 : entry.pw_shell;
			return strcmp(name, "nologin") != 0 && strcmp(name, "false") != 0;
		}

		// Calls visit for each entry of the database until it returns false.
		// False with *error when reading failed before the end.
		template <class Visit>
		bool ForEachEntry(Visit visit, int* error)
		{
			*error = 0;
			const char* fileName = PasswdFileOverride();
			FILE* file = nullptr;
			if (fileName != nullptr)
			{
				file = fopen(fileName, "re");
				if (file == nullptr)
				{
					*error = errno;
					return false;
				}
			}
			else
			{
				setpwent();
			}
			bool ok = true;
			for (;;)
			{
				errno = 0;
				passwd* entry = file != nullptr ? fgetpwent(file) : getpwent();
				if (entry == nullptr)
				{
					// The end reads as NULL with errno 0 (or ENOENT); anything else
					// is a failure to read on.
					if (errno != 0 && errno != ENOENT)
					{
						*error = errno;
						ok = false;
					}
					break;
				}
				if (!visit(*entry))
					break;
			}
			if (file != nullptr)
				fclose(file);
			else
				endpwent();
			return ok;
		}
	}

	bool ListLocalUsers(std::vector<std::string>* names, int* error)
	{
		return ForEachEntry([&](const passwd& entry) {
			if (entry.pw_uid >= 1000 && entry.pw_uid <= 60000 && HasLoginShell(entry) && entry.pw_name != nullptr)
				names->push_back(entry.pw_name);
			return true;
		}, error);
	}

	std::string CurrentUserProfile()
	{
		const uid_t me = getuid();
		std::string home;
		int error = 0;
		ForEachEntry([&](const passwd& entry) {
			if (entry.pw_uid != me)
				return true;
			if (entry.pw_dir != nullptr)
				home = entry.pw_dir;
			return false;
		}, &error);
		return home;
	}

	bool IsDirectory(const std::string& path)
	{
		struct stat st;
		return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
	}
}
