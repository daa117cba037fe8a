// The settings window's logic without widgets, around one table with a row per
// setting (key, unit, default shown, check): what each field shows for a
// settings file (loading), the checks of "Ok", the conversion back to
// the stored units, and the settings text sent with "UPDATE SETTINGS ".
// Settings (gui/dialogs/settings.h) copies widgets to and from SettingsFields
// by the same rows and calls these.
//
// Library wendro_gui_core (no toolkit). Not thread safe: use a reader from one
// thread at a time.
#pragma once

#include <string>
#include <vector>

#include "gui/core/settings_reader.h"
#include "server/interface/Types.h"

// Every field of the window as its widget holds it. The image members mean
// something only with the image part.
struct SettingsFields
{
	std::u16string update_freq_incr;
	std::u16string update_freq_full;
	std::u16string update_freq_image_full;
	std::u16string update_freq_image_incr;
	bool image_active = true;  // "Active"; also whether both image interval fields are enabled
	std::u16string max_file_incr;
	std::u16string min_file_incr;
	std::u16string max_file_full;
	std::u16string min_file_full;
	std::u16string min_image_incr;
	std::u16string max_image_incr;
	std::u16string min_image_full;
	std::u16string max_image_full;
	std::u16string computername;
	std::u16string backup_window;
	std::u16string exclude_files;
	std::u16string include_files;
	std::u16string startup_backup_delay;
	std::u16string image_letters;
	bool internet_mode_enabled = false;
	bool internet_full_file_backups = false;
	bool internet_image_backups = false;
	std::u16string internet_server;
	std::u16string internet_server_port;
	std::u16string internet_authkey;
	std::u16string local_speed;
	std::u16string internet_speed;
	bool internet_compress = true;
	bool internet_encrypt = true;
};

// The window's fields (each one widget); a failed check names the one to focus.
enum class SettingsField
{
	None,
	UpdateFreqIncr,
	UpdateFreqFull,
	UpdateFreqImageFull,
	UpdateFreqImageIncr,
	MaxFileIncr,
	MinFileIncr,
	MaxFileFull,
	MinFileFull,
	MinImageIncr,
	MaxImageIncr,
	MinImageFull,
	MaxImageFull,
	ComputerName,
	BackupWindow,
	ExcludeFiles,
	IncludeFiles,
	StartupBackupDelay,
	ImageLetters,
	InternetModeEnabled,
	InternetFullFileBackups,
	InternetImageBackups,
	InternetServer,
	InternetServerPort,
	InternetAuthkey,
	LocalSpeed,
	InternetSpeed,
	InternetCompress,
	InternetEncrypt
};

// How a setting is stored, shown and checked.
enum class SettingUnit
{
	Hours,               // stored seconds; shown hours, fraction allowed
	Days,                // stored seconds; shown whole days
	ImageFullDays,       // Days; stored below 1: image backups off ("Active" unchecked),
	                     // the interval kept under key + "_orig"
	Minutes,             // stored seconds; shown whole minutes
	Count,               // an integer, shown normalised
	Port,                // an integer, shown as stored
	Text,                // as stored
	ComputerName,        // as stored, under its own key only; default the host name
	BackupWindow,        // as stored; read from the first of four keys, saved under five
	VolumeLetters,       // as stored; every token must name a volume
	MBitSpeed,           // bytes per second, -1 for none; shown MBit/s or "-"
	KBitSpeed,           // bytes per second, -1 for none; shown KBit/s or "-"
	CheckedIfTrue,       // a check box, checked exactly when the text is "true"
	CheckedUnlessFalse   // a check box, checked unless the text is "false"
};

// Whether a field of the unit holds a number (checked by "Ok", filtered while typed).
constexpr bool IsNumberUnit(SettingUnit unit)
{
	return unit == SettingUnit::Hours || unit == SettingUnit::Days || unit == SettingUnit::ImageFullDays ||
		unit == SettingUnit::Minutes || unit == SettingUnit::Count || unit == SettingUnit::Port;
}

// Whether a field of the unit may hold text while the user types: text that
// "Ok" accepts for the unit, or the start of such a text ("" and "." for
// hours, "-" for a speed). Hours: digits with at most one decimal point ("."
// or decimalPoint, the locale's separator); days: digits; minutes, counts
// and the port: digits after an optional "-"; speeds: "-" or digits. Other
// units take any text. So what Ok refuses in a number field is an empty or
// unfinished one, or a number its setting cannot hold, never a typed
// character.
bool MayBeTyped(SettingUnit unit, const std::u16string& text, char16_t decimalPoint = u'.');

// One setting. Text fields have `text`, check boxes `box`; the other is null.
struct SettingRow
{
	const char* key;
	SettingUnit unit;
	const char16_t* shownDefault;  // what an absent key shows (text fields)
	SettingsField field;
	std::u16string SettingsFields::*text;
	bool SettingsFields::*box;
	bool imagePart;                // only in a window with the image part
	bool whileActive;              // checked only while "Active" is checked
	int check;                     // its number among the checks of "Ok"; 0 none
	const char* message;           // English text of a failed check
	// English text of a value that is a number but too large for the setting
	// (it names the allowed range); nullptr where no such check exists.
	const char* rangeMessage = nullptr;
	// English line shown below the message: the form the value takes.
	const char* hint = nullptr;
};

// Every setting in the order of the window's key table, which is also the
// order of the checks.
const std::vector<SettingRow>& SettingRows();

// reader's wide lookup of key; when absent, of key + "_def". *value holds what
// was found (unchanged when neither is there).
bool ReadSettingWithDefault(const std::u16string& key, std::u16string* value, tray::CFileSettingsReader& reader);

// The machine's host name (UTF-8 on Linux); "_error_" when it cannot be read.
std::string GetHostNameText();

// What each field shows for the file behind reader (defaults for absent keys).
// hostName is the computer name shown when the file has no "computername".
// A fraction of hours is written with decimalPoint, the separator of the
// user's locale, as that user types it (CheckAndConvertSettings reads it back
// with the same decimalPoint, and "." in every locale).
// Without the image part no image key is read and the image members keep
// their struct defaults.
SettingsFields LoadSettingsFields(tray::CFileSettingsReader& reader, bool imagePart, const std::u16string& hostName,
	char16_t decimalPoint = u'.');

// How a volume token of the image letters fared when its device was opened.
enum class VolumeProbe
{
	Opened,        // it opened (and was closed again)
	AccessDenied,  // it exists but needs administrator rights: counts as a volume
	Missing        // any other failure: not a volume
};
// Opens the device "\\.\" + token + ":" (token in UTF-8).
using VolumeProber = VolumeProbe (*)(const std::string& token);
// The real one, through platform/volume_device.h.
VolumeProbe ProbeVolumeDevice(const std::string& token);

// The result of the checks of "Ok". On failure message is the check's English
// text (translate it, then put token in place of "_1_"), field the one to
// focus and newSettings empty. On success newSettings holds every key the
// window sets (33 with the image part, 24 without) in stored units.
struct SettingsCheck
{
	bool ok = false;
	int failedCheck = 0;  // 1..22
	const char* message = "";
	const char* hint = nullptr;  // English line below the message, or none
	std::u16string token;  // what "_1_" stands for: the volume token that is not a volume, else the field's text
	SettingsField field = SettingsField::None;
	StrMap newSettings;
};
// The checks of "Ok", in the order of the rows; the first failure ends them.
// A count, the delay and the port are numbers when they are whole decimal
// integers in the 32-bit range (leading blanks and a sign allowed); the day
// intervals when they are digits alone (no sign: no negative interval); the
// incremental interval when it is digits with at most one decimal point ("."
// or decimalPoint, the separator of the user's locale; no sign, no
// exponent). A speed is "-", empty (no limit) or digits: a negative one fails
// (checks 16, 17). Beyond that every value must fit the 32-bit setting it is
// stored in (seconds, bytes per second), so nothing is stored other than
// typed: a larger one fails its field's check with the row's rangeMessage,
// which names the allowed range (the row's message says "not a number"). The port lies in 1-65535.
// A minimum above its maximum fails on the minimum's field once both are
// read (checks 18 to 21). The backup window is in the form of its default,
// "1-7/0-24" (check 22, IsBackupWindow in the .cpp); its failure carries the
// hint kBackupWindowHintText. The incremental
// interval is stored as FloatToString gives it where that has no exponent,
// else as the same seconds in plain decimal.
SettingsCheck CheckAndConvertSettings(const SettingsFields& fields, bool imagePart, VolumeProber probe,
	char16_t decimalPoint = u'.');

// The English line below the backup window's message: the form it takes.
extern const char kBackupWindowHintText[];

// The English message of a volume token that is none; "_1_" is the token.
extern const char kNotAVolumeText[];

// The volume check of the image letters (and of the setup's manual letters):
// "all" and "all_nonusb" (any case) pass; else every token of the text split
// at ";" and "," must be a volume by probe. False with *badToken the first
// that is not.
bool CheckVolumeLetters(const std::u16string& letters, VolumeProber probe, std::u16string* badToken);

// The settings text: the window's keys in byte order (a key the file lacks is
// left out when the file's key + "_def" holds the same value), then every
// other key of the file with its value, each line key "=" value "\n".
std::string BuildSettingsText(const StrMap& newSettings, tray::CFileSettingsReader& reader);
