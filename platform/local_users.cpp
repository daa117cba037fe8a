/*
 * Reads local accounts from the passwd database or an override file, and parses the desktop's list
 * of user folders. ForEachEntry walks either source with the same visitor, and opens and ends the
 * process-wide iteration around each walk. The account listings and CurrentUserProfile are
 * visitors on it. ReadUserFolders reads a file in the home folder on its own.
 */
#include "platform/local_users.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform
{
	namespace
	{
		const char* PasswdFileOverride()
		{
			const char* file = getenv("WENDRO_PASSWD_FILE");
			// An empty value counts as unset, so the system database is used.
			return file != nullptr && *file != '\0' ? file : nullptr;
		}

		bool HasLoginShell(const passwd& entry)
		{
			if (entry.pw_shell == nullptr || *entry.pw_shell == '\0')
				return false;
			const char* slash = strrchr(entry.pw_shell, '/');
			const char* name = slash != nullptr ? slash + 1 : entry.pw_shell;
			// Only the last part of the shell path is compared, so both /usr/sbin/nologin and
			// /bin/false rule an account out.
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
				// The "e" in the mode opens the file close-on-exec.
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
				// Reset before each read, so that a stale errno from earlier work is not taken for
				// a failure.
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
			// The file or the iteration is closed on every way out of the loop, also after a
			// visitor stopped early.
			if (file != nullptr)
				fclose(file);
			else
				endpwent();
			return ok;
		}
	}

	bool ListLocalUsers(std::vector<std::string>* names, int* error)
	{
		std::vector<LocalUser> users;
		const bool ok = ListLocalUserAccounts(&users, error);
		for (const LocalUser& user : users)
			names->push_back(user.name);
		return ok;
	}

	bool ListLocalUserAccounts(std::vector<LocalUser>* users, int* error)
	{
		return ForEachEntry([&](const passwd& entry) {
			if (entry.pw_uid >= 1000 && entry.pw_uid <= 60000 && HasLoginShell(entry) && entry.pw_name != nullptr)
				users->push_back({entry.pw_name, entry.pw_dir != nullptr ? entry.pw_dir : ""});
			// Returning true walks the whole database; entries without a name are skipped.
			return true;
		}, error);
	}

	bool ReadUserFolders(const std::string& home, std::map<std::string, std::string>* folders)
	{
		folders->clear();
		constexpr std::streamsize kMaxBytes = 64 * 1024;
		std::ifstream in(home + "/.config/user-dirs.dirs", std::ios::binary);
		if (!in)
			return false;
		// One byte more than the limit is read, so a file of exactly 64 KiB passes, while gcount
		// catches a longer one.
		std::string bytes(static_cast<size_t>(kMaxBytes) + 1, '\0');
		in.read(&bytes[0], kMaxBytes + 1);
		if (in.gcount() > kMaxBytes)
			return false;
		bytes.resize(static_cast<size_t>(in.gcount()));

		std::istringstream lines(bytes);
		std::string line;
		while (std::getline(lines, line))
		{
			const size_t eq = line.find('=');
			if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0)
				continue;
			const std::string key = line.substr(0, eq);
			std::string quoted = line.substr(eq + 1);
			// A CRLF line ending leaves '\r' after the closing quote.
			if (!quoted.empty() && quoted.back() == '\r')
				quoted.pop_back();
			if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
				continue;
			const std::string raw = quoted.substr(1, quoted.size() - 2);
			std::string value;
			size_t start = 0;
			// $HOME counts only as a whole word: "$HOME/Docs" becomes home + "/Docs", while
			// "$HOMEX" falls through and is dropped as not absolute.
			if (raw.compare(0, 5, "$HOME") == 0 && (raw.size() == 5 || raw[5] == '/'))
			{
				value = home;
				start = 5;
			}
			else if (raw.empty() || raw[0] != '/')
				continue;
			for (size_t i = start; i < raw.size(); ++i)
			{
				if (raw[i] == '\\' && i + 1 < raw.size())
					++i;
				value += raw[i];
			}
			(*folders)[key] = value;
		}
		return true;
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
			// The first entry with the caller's uid ends the walk, even when it has no home. A
			// read error before that entry leaves home empty.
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
