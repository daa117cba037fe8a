// Local user accounts and profile folders, from the user database: the
// system's (getpwent) or, when $WENDRO_PASSWD_FILE is set and not empty, that
// file in passwd(5) format.
//
// Not thread safe (the passwd iteration is process-wide): GUI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform
{
	// Names of the normal accounts, in database order: uid from 1000 to 60000
	// and a login shell (set, and not nologin or false). False with *error (an
	// errno value) when the database cannot be read; *names keeps what was read.
	bool ListLocalUsers(std::vector<std::string>* names, int* error);

	struct LocalUser {
		std::string name;
		std::string home;  // pw_dir, "" when the entry has none
	};

	// The same accounts as ListLocalUsers, each with its home folder.
	bool ListLocalUserAccounts(std::vector<LocalUser>* users, int* error);

	// The user's own folders as the desktop names them (xdg-user-dirs):
	// the KEY="value" lines of <home>/.config/user-dirs.dirs, keys such as
	// "XDG_DOCUMENTS_DIR", values with a leading "$HOME" replaced by home and
	// the escapes \" \\ \$ decoded. A value neither "$HOME..." nor absolute is
	// left out; a repeated key keeps its last value. False when the file cannot
	// be read (absent, not allowed) or is over 64 KiB, which the tool never
	// writes; *folders is then empty.
	bool ReadUserFolders(const std::string& home, std::map<std::string, std::string>* folders);

	// The home folder of the calling user (its real uid) in the same database;
	// "" when the uid has no entry or no home.
	std::string CurrentUserProfile();

	// True when path names an existing folder (symbolic links followed).
	bool IsDirectory(const std::string& path);
}
