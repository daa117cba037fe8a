// What the setup sends on the made-up machine of
// tests/platform/setup_machine_fixture.h with an empty registry list.
#pragma once

#include <string>

// The seven fixed exclusion patterns, joined.
inline const std::string kFixedExclusions =
	"C:\\Users\\:\\AppData\\Local\\Temp;"
	"C:\\Users\\:\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files;"
	"C:\\Users\\:\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache;"
	"C:\\Users\\:\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache*;"
	"C:\\Windows\\Temp;"
	":\\$Recycle.Bin;"
	":\\System Volume Information";
// The inclusions of the users' files choice, joined.
inline const std::string kUserFileInclusions =
	"C:\\Users\\:\\Documents;C:\\Users\\:\\Pictures;C:\\Users\\:\\Music;C:\\Users\\:\\Videos";
// The roots of the NTFS volumes C, E and F.
inline const std::string kNtfsRoots = "C:\\;E:\\;F:\\";
