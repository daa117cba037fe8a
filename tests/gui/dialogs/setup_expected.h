// What the setup sends on the made-up machine of
// tests/platform/setup_machine_fixture.h with an empty registry list.
#pragma once

#include <string>

// The fixed exclusion patterns, joined.
inline const std::string kFixedExclusions = "/home/:/.cache;/home/:/.local/share/Trash;/tmp;/var/tmp";
// The system folders that the all-files choice leaves out before the
// program-files folders, joined.
inline const std::string kSystemExclusions = "/proc;/sys;/dev;/run";
// The inclusions of the users' files choice, joined: no user there has a
// user-dirs.dirs, so the English names.
inline const std::string kUserFileInclusions =
	"/home/:/Documents;/home/:/Pictures;/home/:/Music;/home/:/Videos;/home/:/Desktop";
// The folders of the counted volumes C, E and F (D is vfat).
inline const std::string kNtfsRoots = "/;/media/usb;/srv";
