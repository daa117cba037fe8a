// Local user accounts and profile folders, from the user database: the
// system's (getpwent) or, when $WENDRO_PASSWD_FILE is set and not empty, that
// file in passwd(5) format.
//
// Not thread safe (the passwd iteration is process-wide): GUI thread only.
#pragma once

#include <string>
#include <vector>

namespace platform
{
	// Names of the normal accounts, in database order: uid from 1000 to 60000
	// and a login shell (set, and not nologin or false). False with *error (an
	// errno value) when the database cannot be read; *names keeps what was read.
	bool ListLocalUsers(std::vector<std::string>* names, int* error);

	// The home folder of the calling user (its real uid) in the same database;
	// "" when the uid has no entry or no home.
	std::string CurrentUserProfile();

	// True when path names an existing folder (symbolic links followed).
	bool IsDirectory(const std::string& path);
}
