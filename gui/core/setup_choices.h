// The first-use setup's choices (a file set and a set of volumes) turned into
// the backup settings "image_letters", "default_dirs", "exclude_files" and
// "include_files", sent to the backend with "UPDATE SETTINGS ", and recorded
// in "setup_wizard.cfg". A setting is written only when the backup settings
// file "wendro/data/settings.cfg" does not hold it yet (nor its "_def" form)
// or still holds what the setup recorded last time, so values the user
// changed since are left alone. Both files are opened relative to the current
// working directory. Sending and the record's rewrite are in
// gui/dialogs/setup_apply.h.
//
// Library wendro_gui_core (no toolkit). GUI thread only (the volume answer
// caches of gui/core/setup_defaults.h are not shared).
#pragma once

#include <map>
#include <string>

#include "gui/core/settings_reader.h"

// The record of the choices, relative to the current working directory.
extern const char kSetupRecordFile[];  // "setup_wizard.cfg"

// File choice: 0 all but temporary, cache, system and program files; 1 the
// users' documents, pictures, music, videos and desktop; 2 manual (the paths window).
// Volume choice: 0 the system volume; 1 every internal volume of
// a file system a backup covers (get_all_volumes_list); 2 the
// letters given ("C;D").
constexpr int kFileChoiceAll = 0;
constexpr int kFileChoiceUserFiles = 1;
constexpr int kFileChoiceManual = 2;
constexpr int kVolumeChoiceSystem = 0;
constexpr int kVolumeChoiceAllNonUsb = 1;
constexpr int kVolumeChoiceManual = 2;

// The recorded choices; without a record file 0, 0 and the letters of every
// volume get_all_volumes_list counts with a drive letter (USB disks included).
struct SetupChoices {
	int fileChoice = kFileChoiceAll;
	int volumeChoice = kVolumeChoiceSystem;
	std::u16string letters;
};

// What ApplySetupChoices sends and records, without sending or writing:
// settingsText is "" when nothing is to be sent; record holds the record keys
// set by this run (the record file keeps its other keys).
struct SetupOutcome {
	std::string settingsText;  // UTF-8, lines joined by "\n", none at the end
	std::map<std::u16string, std::u16string> record;
};

// Computes the four values, decides which may be written, builds the text.
// Reads both files; writes nothing, sends nothing.
SetupOutcome ComputeSetupOutcome(int fileChoice, int volumeChoice, const std::u16string& letters);

// Rewrites path as key=value lines: every key of reader in its ascending
// order, with the value from newValues where it holds the key, then the keys
// only newValues holds, ascending; lines joined by "\n", none at the end,
// values written unescaped.
void WriteSettingsFile(tray::CFileSettingsReader& reader, std::map<std::u16string, std::u16string> newValues,
	const std::string& path);

// The choices recorded in "setup_wizard.cfg" (exact, case-sensitive words).
SetupChoices ReadSetupChoices();
