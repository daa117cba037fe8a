// The settings window's logic without a display: what each field shows for a
// settings file, the checks of "Ok" with their messages and fields, the stored
// values and the settings text; default names of backup directories; the
// volume device check over a fixture mount table.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "gui/core/dir_names.h"
#include "gui/core/settings_values.h"
#include "platform/volume_device.h"
#include "tests/support/temp_folder.h"

namespace
{
	// Writes the text as a settings file, reads it and loads the window fields, with "myhost" as
	// the machine name that computername falls back to. With imagePart false, no image keys are
	// loaded.
	SettingsFields Load(const std::string& fileText, bool imagePart = true)
	{
		TempFolder folder;
		tray::CFileSettingsReader reader(folder.Write("settings.cfg", fileText));
		return LoadSettingsFields(reader, imagePart, u"myhost");
	}

	// C and D exist, E needs administrator rights, everything else is missing.
	VolumeProbe FakeVolumes(const std::string& token)
	{
		if (token == "C" || token == "D")
			return VolumeProbe::Opened;
		if (token == "E")
			return VolumeProbe::AccessDenied;
		return VolumeProbe::Missing;
	}

	// Fields as an untouched window shows them for an empty file.
	SettingsFields Defaults() { return Load(""); }
}

TEST(SettingsLoading, EmptyFileShowsEveryDefault)
{
	// An empty file shows the built-in defaults in the window's units: hours for the incremental
	// interval, days for the other intervals, minutes for the delay, "-" for no speed limit, and
	// the passed machine name.
	const SettingsFields f = Defaults();
	EXPECT_EQ(u"12", f.update_freq_incr);
	EXPECT_EQ(u"30", f.update_freq_full);
	EXPECT_EQ(u"60", f.update_freq_image_full);
	EXPECT_EQ(u"7", f.update_freq_image_incr);
	EXPECT_TRUE(f.image_active);
	EXPECT_EQ(u"100", f.max_file_incr);
	EXPECT_EQ(u"40", f.min_file_incr);
	EXPECT_EQ(u"10", f.max_file_full);
	EXPECT_EQ(u"2", f.min_file_full);
	EXPECT_EQ(u"4", f.min_image_incr);
	EXPECT_EQ(u"30", f.max_image_incr);
	EXPECT_EQ(u"2", f.min_image_full);
	EXPECT_EQ(u"5", f.max_image_full);
	EXPECT_EQ(u"myhost", f.computername);
	EXPECT_EQ(u"1-7/0-24", f.backup_window);
	EXPECT_EQ(u"", f.exclude_files);
	EXPECT_EQ(u"", f.include_files);
	EXPECT_EQ(u"0", f.startup_backup_delay);
	EXPECT_EQ(u"C", f.image_letters);
	EXPECT_FALSE(f.internet_mode_enabled);
	EXPECT_FALSE(f.internet_full_file_backups);
	EXPECT_FALSE(f.internet_image_backups);
	EXPECT_EQ(u"", f.internet_server);
	EXPECT_EQ(u"55415", f.internet_server_port);
	EXPECT_EQ(u"", f.internet_authkey);
	EXPECT_EQ(u"-", f.local_speed);
	EXPECT_EQ(u"-", f.internet_speed);
	EXPECT_TRUE(f.internet_compress);
	EXPECT_TRUE(f.internet_encrypt);
}

TEST(SettingsLoading, StoredUnitsBecomeShownUnits)
{
	// Each case loads one file and reads the field named by a member pointer. Speeds: local_speed
	// holds bytes per second shown as whole MBit/s, so 262144 × 8 / 1048576 = 2, and 131071, just
	// under 1, gives 0. internet_speed shows KBit/s, so 1280 × 8 / 1024 = 10. Both 0 and -1 show
	// "-".
	static const struct
	{
		const char* file;
		std::u16string SettingsFields::*field;
		std::u16string shown;
	} cases[] = {
		{"update_freq_incr=5400", &SettingsFields::update_freq_incr, u"1.5"},
		{"update_freq_incr=43200", &SettingsFields::update_freq_incr, u"12"},
		{"update_freq_incr_def=3600", &SettingsFields::update_freq_incr, u"1"},
		{"update_freq_incr=7200\nupdate_freq_incr_def=3600", &SettingsFields::update_freq_incr, u"2"},
		{"update_freq_full=100000", &SettingsFields::update_freq_full, u"1"},
		{"update_freq_full=86399", &SettingsFields::update_freq_full, u"0"},
		{"startup_backup_delay=119", &SettingsFields::startup_backup_delay, u"1"},
		{"update_freq_image_incr=604800", &SettingsFields::update_freq_image_incr, u"7"},
		{"update_freq_image_full=172800", &SettingsFields::update_freq_image_full, u"2"},
		{"update_freq_image_full=-86400\nupdate_freq_image_full_orig=5184000", &SettingsFields::update_freq_image_full, u"60"},
		{"update_freq_image_full=0", &SettingsFields::update_freq_image_full, u""},
		// The original interval has no default key.
		{"update_freq_image_full=0\nupdate_freq_image_full_orig_def=86400", &SettingsFields::update_freq_image_full, u""},
		{"max_file_incr=abc", &SettingsFields::max_file_incr, u"0"},
		{"min_file_incr=12x", &SettingsFields::min_file_incr, u"12"},
		{"max_image_full_def=9", &SettingsFields::max_image_full, u"9"},
		{"computername=box1", &SettingsFields::computername, u"box1"},
		{"computername_def=box1", &SettingsFields::computername, u"myhost"},
		{"backup_window=1-5/8-17", &SettingsFields::backup_window, u"1-5/8-17"},
		{"backup_window_incr_file_def=A\nbackup_window=B", &SettingsFields::backup_window, u"A"},
		{"backup_window_def=D", &SettingsFields::backup_window, u"D"},
		{"exclude_files=*.tmp;C:\\x", &SettingsFields::exclude_files, u"*.tmp;C:\\x"},
		{"image_letters=all_nonusb", &SettingsFields::image_letters, u"all_nonusb"},
		{"internet_server_port= 1234", &SettingsFields::internet_server_port, u" 1234"},
		{"internet_authkey=s3cr=t", &SettingsFields::internet_authkey, u"s3cr=t"},
		{"local_speed=0", &SettingsFields::local_speed, u"-"},
		{"local_speed=-1", &SettingsFields::local_speed, u"-"},
		{"local_speed=131071", &SettingsFields::local_speed, u"0"},
		{"local_speed=262144", &SettingsFields::local_speed, u"2"},
		{"internet_speed=1280", &SettingsFields::internet_speed, u"10"},
		{"internet_speed=127", &SettingsFields::internet_speed, u"0"},
	};
	// Traced: 5400 s / 3600 = 1.5 hours, full intervals are whole days rounded down (86399 s gives
	// 0), and 119 s gives 1 minute. A key wins over its "_def" key, which fills in when the key is
	// absent, but computername_def is not read. A negative full image interval shows the "_orig"
	// value, 5184000 / 86400 = 60, and 0 shows empty. Counts read leading digits: "12x" gives 12,
	// "abc" 0.
	for (const auto& c : cases)
		EXPECT_EQ(c.shown, Load(c.file).*c.field) << c.file;
}

TEST(SettingsLoading, CheckBoxes)
{
	static const struct
	{
		const char* file;
		bool SettingsFields::*box;
		bool checked;
	} cases[] = {
		{"internet_mode_enabled=true", &SettingsFields::internet_mode_enabled, true},
		{"internet_mode_enabled=True", &SettingsFields::internet_mode_enabled, false},
		{"internet_mode_enabled=1", &SettingsFields::internet_mode_enabled, false},
		{"internet_full_file_backups_def=true", &SettingsFields::internet_full_file_backups, true},
		{"internet_image_backups=true", &SettingsFields::internet_image_backups, true},
		{"internet_compress=no", &SettingsFields::internet_compress, true},
		{"internet_compress=false", &SettingsFields::internet_compress, false},
		{"internet_encrypt=False", &SettingsFields::internet_encrypt, true},
		{"internet_encrypt_def=false", &SettingsFields::internet_encrypt, false},
		{"update_freq_image_full=-86400\nupdate_freq_image_full_orig=5184000", &SettingsFields::image_active, false},
		{"update_freq_image_full=0", &SettingsFields::image_active, false},
		{"update_freq_image_full=86400", &SettingsFields::image_active, true},
	};
	// Only the exact text "true" checks a box that starts unchecked, and only "false" unchecks
	// compress or encrypt. image_active is false when the full image interval is 0 or negative.
	for (const auto& c : cases)
		EXPECT_EQ(c.checked, Load(c.file).*c.box) << c.file;
}

TEST(SettingsLoading, WithoutImagePartNoImageKeyIsRead)
{
	// With imagePart false, every image field stays empty and its box unchecked although the file
	// sets them, while update_freq_full still reads 86400 s as 1 day.
	const SettingsFields f = Load("update_freq_image_full=172800\nmin_image_incr=3\nimage_letters=D\n"
		"internet_image_backups=true\nupdate_freq_full=86400", false);
	EXPECT_EQ(u"", f.update_freq_image_full);
	EXPECT_EQ(u"", f.min_image_incr);
	EXPECT_EQ(u"", f.image_letters);
	EXPECT_FALSE(f.internet_image_backups);
	EXPECT_EQ(u"1", f.update_freq_full);
}

TEST(SettingsLoading, ReadSettingWithDefaultPrefersTheKey)
{
	TempFolder folder;
	tray::CFileSettingsReader reader(folder.Write("s.cfg", "a=1\na_def=2\nb_def=3\n"));
	std::u16string v = u"unchanged";
	// ReadSettingWithDefault tries the key, then the key with "_def": "a" finds 1 despite a_def,
	// "b" falls back to 3, and "c" returns false with the value left alone.
	EXPECT_TRUE(ReadSettingWithDefault(u"a", &v, reader));
	EXPECT_EQ(u"1", v);
	EXPECT_TRUE(ReadSettingWithDefault(u"b", &v, reader));
	EXPECT_EQ(u"3", v);
	v = u"unchanged";
	EXPECT_FALSE(ReadSettingWithDefault(u"c", &v, reader));
	EXPECT_EQ(u"unchanged", v);
}

TEST(SettingsLoading, HostNameIsTheMachines)
{
	// Reads the real machine's name, so the test only checks that it is non-empty and not the
	// "_error_" marker.
	const std::string name = GetHostNameText();
	EXPECT_FALSE(name.empty());
	EXPECT_NE("_error_", name);
}

TEST(SettingsChecks, FirstFailedCheckGivesItsMessageAndField)
{
	using F = SettingsFields;
	// Each case puts one bad value into the defaults and names the check number, field and message
	// template that must come back. Port 0 and port 65536 are both refused.
	static const struct
	{
		std::u16string F::*text;
		std::u16string value;
		int check;
		SettingsField field;
		const char* message;
	} cases[] = {
		{&F::update_freq_incr, u"1,5", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"1.5h", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_full, u"30.5", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_full, u"30 ", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_image_full, u"x", 3, SettingsField::UpdateFreqImageFull,
			"The full image backup interval \"_1_\" is not a number"},
		{&F::update_freq_image_incr, u"", 4, SettingsField::UpdateFreqImageIncr,
			"The incremental image backup time is not a number"},
		{&F::max_file_incr, u"a", 5, SettingsField::MaxFileIncr,
			"The maximal number of incremental file backups \"_1_\" is not a number"},
		{&F::max_file_incr, u"2147483648", 5, SettingsField::MaxFileIncr,
			"The maximal number of incremental file backups \"_1_\" is not a number"},
		{&F::min_file_incr, u"-", 6, SettingsField::MinFileIncr, "The minimal number of incremental file backups is not a number"},
		{&F::max_file_full, u"1e3", 7, SettingsField::MaxFileFull, "The maximal number of full file backups is not a number"},
		{&F::min_file_full, u"", 8, SettingsField::MinFileFull, "Minimal number of full file backups is not a number"},
		{&F::min_image_incr, u"x", 9, SettingsField::MinImageIncr, "Minimal number of incremental image backups is not a number"},
		{&F::max_image_incr, u"x", 10, SettingsField::MaxImageIncr, "Maximal number of incremental image backups is not a number"},
		{&F::min_image_full, u"x", 11, SettingsField::MinImageFull, "Minimal number of full image backups is not a number"},
		{&F::max_image_full, u"x", 12, SettingsField::MaxImageFull, "Maximal number of full image backups is not a number"},
		{&F::startup_backup_delay, u"1.5", 13, SettingsField::StartupBackupDelay,
			"Backup delay after system start is not a number"},
		{&F::image_letters, u"C:", 14, SettingsField::ImageLetters, "_1_ is not a volume"},
		{&F::image_letters, u"C;X", 14, SettingsField::ImageLetters, "_1_ is not a volume"},
		{&F::internet_server_port, u"abc", 15, SettingsField::InternetServerPort, "The server port is not valid"},
		{&F::internet_server_port, u"", 15, SettingsField::InternetServerPort, "The server port is not valid"},
		// No negative interval or speed, no exponent, no comma, no sign.
		{&F::update_freq_incr, u"-1", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"1e1", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"2,5", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"+2", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"inf", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u".", 1, SettingsField::UpdateFreqIncr, "The incremental backup interval is not a number"},
		{&F::update_freq_incr, u"1" + std::u16string(40, u'0'), 1, SettingsField::UpdateFreqIncr,
			"The incremental backup interval must be between 0 and 596523 hours"},
		{&F::update_freq_full, u"-3", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_full, u"2.5", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_full, u"1e1", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_full, u"+3", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_image_full, u"-1", 3, SettingsField::UpdateFreqImageFull,
			"The full image backup interval \"_1_\" is not a number"},
		{&F::update_freq_image_incr, u"-7", 4, SettingsField::UpdateFreqImageIncr,
			"The incremental image backup time is not a number"},
		{&F::local_speed, u"-5", 16, SettingsField::LocalSpeed, "The max backup speed for local network is not a number or \"-\""},
		{&F::local_speed, u"1-", 16, SettingsField::LocalSpeed, "The max backup speed for local network is not a number or \"-\""},
		{&F::local_speed, u"--", 16, SettingsField::LocalSpeed, "The max backup speed for local network is not a number or \"-\""},
		{&F::internet_speed, u"-128", 17, SettingsField::InternetSpeed,
			"The max backup speed for internet connection is not a number or \"-\""},
		{&F::internet_speed, u"1.5", 17, SettingsField::InternetSpeed,
			"The max backup speed for internet connection is not a number or \"-\""},
		// Numbers their settings cannot hold (seconds and bytes per second in 32
		// bits, ports 1-65535): refused, never stored other than typed, with
		// the allowed range named; beyond 32 bits a count is no number at all.
		{&F::update_freq_incr, u"99999999999999999999", 1, SettingsField::UpdateFreqIncr,
			"The incremental backup interval must be between 0 and 596523 hours"},
		{&F::update_freq_incr, u"596523.3", 1, SettingsField::UpdateFreqIncr,
			"The incremental backup interval must be between 0 and 596523 hours"},
		{&F::update_freq_incr, u"999999", 1, SettingsField::UpdateFreqIncr,
			"The incremental backup interval must be between 0 and 596523 hours"},
		{&F::update_freq_full, u"24856", 2, SettingsField::UpdateFreqFull,
			"The full backup interval \"_1_\" must be between 0 and 24855 days"},
		{&F::update_freq_full, u"30000", 2, SettingsField::UpdateFreqFull,
			"The full backup interval \"_1_\" must be between 0 and 24855 days"},
		{&F::update_freq_full, u"99999999999", 2, SettingsField::UpdateFreqFull, "The full backup interval \"_1_\" is not a number"},
		{&F::update_freq_image_full, u"24856", 3, SettingsField::UpdateFreqImageFull,
			"The full image backup interval \"_1_\" must be between 0 and 24855 days"},
		{&F::update_freq_image_incr, u"24856", 4, SettingsField::UpdateFreqImageIncr,
			"The incremental image backup time must be between 0 and 24855 days"},
		{&F::startup_backup_delay, u"35791395", 13, SettingsField::StartupBackupDelay,
			"Backup delay after system start must be between -35791394 and 35791394 minutes"},
		{&F::startup_backup_delay, u"-35791395", 13, SettingsField::StartupBackupDelay,
			"Backup delay after system start must be between -35791394 and 35791394 minutes"},
		{&F::internet_server_port, u"99999", 15, SettingsField::InternetServerPort, "The server port is not valid"},
		{&F::internet_server_port, u"65536", 15, SettingsField::InternetServerPort, "The server port is not valid"},
		{&F::internet_server_port, u"0", 15, SettingsField::InternetServerPort, "The server port is not valid"},
		{&F::internet_server_port, u"-1", 15, SettingsField::InternetServerPort, "The server port is not valid"},
		{&F::local_speed, u"16384", 16, SettingsField::LocalSpeed,
			"The max backup speed for local network must be between 0 and 16383 MBit/s or \"-\""},
		{&F::local_speed, u"20000", 16, SettingsField::LocalSpeed,
			"The max backup speed for local network must be between 0 and 16383 MBit/s or \"-\""},
		{&F::internet_speed, u"16777216", 17, SettingsField::InternetSpeed,
			"The max backup speed for internet connection must be between 0 and 16777215 KBit/s or \"-\""},
		// A backup window not in the form of "1-7/0-24".
		{&F::backup_window, u"nonsense window", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"9-1/25-99", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7/0-24;", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"0-7/0-24", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-8/0-24", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7/0-25", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7/8", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7/8:5-9", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7/24:30-9", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u" 1-7/0-24", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1--7/0-24", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
		{&F::backup_window, u"1-7/0-24/1", 22, SettingsField::BackupWindow, "The backup window \"_1_\" is not valid"},
	};
	// Range refusals traced against 2147483647: 596523.3 hours × 3600 = 2147483880, 24856 days ×
	// 86400 = 2147558400 and 35791395 minutes × 60 = 2147483700 all exceed it. Day counts like
	// 99999999999 report no number at all, while hours, even 20 digits long, report the range.
	for (const auto& c : cases)
	{
		SettingsFields f = Defaults();
		f.*c.text = c.value;
		// true says the image part exists, so the image checks 3, 4 and 9 to 12 run as well.
		const SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
		EXPECT_FALSE(r.ok) << c.check;
		EXPECT_EQ(c.check, r.failedCheck) << c.message;
		EXPECT_EQ(c.field, r.field) << c.message;
		EXPECT_STREQ(c.message, r.message);
		// Only the backup window's message has a line below it: its form.
		EXPECT_EQ(c.check == 22 ? kBackupWindowHintText : nullptr, r.hint) << c.message;
		// A refused check returns no settings to store.
		EXPECT_TRUE(r.newSettings.empty());
		// The refused text fills "_1_" (the volume token for check 14).
		if (c.check != 14)
		{
			EXPECT_EQ(c.value, r.token) << c.message;
		}
	}
}

// While typing a number field holds only what "Ok" accepts there, or the
// start of it; so "Ok" refuses no character the field let in.
TEST(SettingsChecks, TypingLetsThroughWhatOkAccepts)
{
	using U = SettingUnit;
	// Per unit: Hours take digits and one decimal point, and Days and ImageFullDays take digits
	// only. Count and Port also allow a leading "-", the speeds take digits or a lone "-", and
	// Text and VolumeLetters accept the samples given.
	static const struct
	{
		SettingUnit unit;
		std::u16string text;
		bool typed;
	} cases[] = {
		{U::Hours, u"", true}, {U::Hours, u"2", true}, {U::Hours, u"2.", true}, {U::Hours, u"2.5", true},
		{U::Hours, u".", true}, {U::Hours, u"2.5.", false}, {U::Hours, u"1e1", false}, {U::Hours, u"2,5", false},
		{U::Hours, u"-3", false}, {U::Hours, u"+3", false}, {U::Hours, u" 3", false},
		{U::Days, u"", true}, {U::Days, u"30", true}, {U::Days, u"2.5", false}, {U::Days, u"1e1", false},
		{U::Days, u"-3", false}, {U::Days, u"2,5", false},
		{U::ImageFullDays, u"60", true}, {U::ImageFullDays, u"-", false},
		{U::Count, u"-", true}, {U::Count, u"-3", true}, {U::Count, u"3-", false}, {U::Count, u"1.5", false},
		{U::Port, u"55415", true}, {U::Port, u"-1", true}, {U::Port, u"5e", false},
		{U::Minutes, u"-2", true}, {U::Minutes, u"2.", false},
		{U::MBitSpeed, u"", true}, {U::MBitSpeed, u"-", true}, {U::MBitSpeed, u"10", true},
		{U::MBitSpeed, u"-5", false}, {U::MBitSpeed, u"5-", false}, {U::MBitSpeed, u"--", false},
		{U::KBitSpeed, u"12", true}, {U::KBitSpeed, u"1.2", false},
		{U::Text, u"a b/-.", true}, {U::VolumeLetters, u"C;D", true},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.typed, MayBeTyped(c.unit, c.text)) << static_cast<int>(c.unit) << " " << WideToUtf8(c.text);

	// Every whole text that typing lets into an interval or speed passes "Ok"
	// there, apart from the unfinished starts "" and "." of the intervals.
	for (const char16_t* text : {u"2", u"2.5", u".5", u"5.", u"0"})
	{
		// ".5" and "5." are whole texts that typing lets in, and "Ok" takes both as intervals.
		SettingsFields f = Defaults();
		f.update_freq_incr = text;
		EXPECT_TRUE(CheckAndConvertSettings(f, true, FakeVolumes).ok) << WideToUtf8(text);
	}
	// An empty speed and "-" both pass; StoredValues shows both stored as -1.
	for (const char16_t* text : {u"", u"-", u"0", u"16"})
	{
		SettingsFields f = Defaults();
		f.local_speed = text;
		f.internet_speed = text;
		EXPECT_TRUE(CheckAndConvertSettings(f, true, FakeVolumes).ok) << WideToUtf8(text);
	}
}

TEST(SettingsChecks, EarlierCheckWins)
{
	SettingsFields f = Defaults();
	f.internet_server_port = u"x";
	f.min_file_full = u"x";
	f.update_freq_full = u"x";
	// Checks run in number order, so the full interval (check 2) is reported before min_file_full
	// (8) and the port (15).
	EXPECT_EQ(2, CheckAndConvertSettings(f, true, FakeVolumes).failedCheck);
}

TEST(SettingsChecks, VolumeTokens)
{
	static const struct
	{
		std::u16string letters;
		bool passes;
		std::u16string token;
	} cases[] = {
		{u"ALL", true, u""},
		{u"all_nonusb", true, u""},
		{u"All_NonUSB", true, u""},
		{u"C;", true, u""},
		{u"C,D;E", true, u""},  // E: access denied still names a volume
		{u"", true, u""},
		{u"C:", false, u"C:"},
		{u"C;;D", false, u" "},  // Split gives one blank between two separators
		{u"C,X,Y", false, u"X"},
		{u"c", false, u"c"},
		{u"allx", false, u"allx"},
	};
	for (const auto& c : cases)
	{
		SettingsFields f = Defaults();
		f.image_letters = c.letters;
		// The letters split at "," or ";" into tokens, and "ALL" and "all_nonusb" pass in any
		// case, as does an empty field. Every other token must be a letter the probe reports as
		// opened or access denied; the first refused token comes back, such as "C:" whole, "X"
		// after C, or lowercase "c".
		const SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
		EXPECT_EQ(c.passes, r.ok) << std::string(c.letters.begin(), c.letters.end());
		EXPECT_EQ(c.token, r.token);
		if (c.passes)
		{
			// A passing text is stored exactly as typed.
			EXPECT_EQ(std::string(c.letters.begin(), c.letters.end()), r.newSettings.at("image_letters"));
		}
	}
}

TEST(SettingsChecks, ImageChecksOnlyWithActiveImagePart)
{
	SettingsFields f = Defaults();
	f.update_freq_image_full = u"x";
	f.update_freq_image_incr = u"";
	f.image_active = false;
	// With image_active false the image intervals are not checked, so "x" and "" pass.
	EXPECT_TRUE(CheckAndConvertSettings(f, true, FakeVolumes).ok);

	SettingsFields g = Defaults();
	g.update_freq_image_full = u"x";
	g.min_image_incr = u"x";
	g.image_letters = u"Q";
	// Without the image part no image field is checked or stored, giving 24 keys, nine fewer than
	// the 33 in BackupWindowUnderFiveKeysAndBooleans.
	const SettingsCheck without = CheckAndConvertSettings(g, false, FakeVolumes);
	EXPECT_TRUE(without.ok);
	EXPECT_EQ(24u, without.newSettings.size());
	EXPECT_EQ(0u, without.newSettings.count("image_letters"));
}

// A minimum above its maximum is refused on the minimum's field, whichever of
// the two was typed; equal ones pass.
TEST(SettingsChecks, MinimumAboveItsMaximum)
{
	using F = SettingsFields;
	// The pair checks 18 to 21 run after the single-field checks. An equal minimum and maximum
	// pass, and counts may be negative ("-5").
	static const struct
	{
		std::u16string F::*min;
		const char16_t* minValue;
		std::u16string F::*max;
		const char16_t* maxValue;
		int check;  // 0: passes
		SettingsField field;
		const char* message;
	} cases[] = {
		{&F::min_file_incr, u"500", &F::max_file_incr, u"100", 18, SettingsField::MinFileIncr,
			"The minimal number of incremental file backups is greater than the maximal number"},
		{&F::min_file_incr, u"40", &F::max_file_incr, u"39", 18, SettingsField::MinFileIncr,
			"The minimal number of incremental file backups is greater than the maximal number"},
		{&F::min_file_full, u"11", &F::max_file_full, u"10", 19, SettingsField::MinFileFull,
			"The minimal number of full file backups is greater than the maximal number"},
		{&F::min_image_incr, u"31", &F::max_image_incr, u"30", 20, SettingsField::MinImageIncr,
			"The minimal number of incremental image backups is greater than the maximal number"},
		{&F::min_image_full, u"6", &F::max_image_full, u"5", 21, SettingsField::MinImageFull,
			"The minimal number of full image backups is greater than the maximal number"},
		{&F::min_file_incr, u"100", &F::max_file_incr, u"100", 0, SettingsField::None, ""},
		{&F::min_image_full, u"-5", &F::max_image_full, u"-5", 0, SettingsField::None, ""},
	};
	for (const auto& c : cases)
	{
		SettingsFields f = Defaults();
		f.*c.min = c.minValue;
		f.*c.max = c.maxValue;
		const SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
		EXPECT_EQ(c.check == 0, r.ok) << c.message;
		EXPECT_EQ(c.check, r.failedCheck) << c.message;
		EXPECT_EQ(c.field, r.field) << c.message;
		// A passing case expects failedCheck 0, field None and an empty message.
		EXPECT_STREQ(c.message, r.message);
	}
	// Without the image part its pairs are not read.
	SettingsFields f = Defaults();
	f.min_image_full = u"9";
	// Without the image part, min_image_full 9 above max_image_full 5 is not compared.
	EXPECT_TRUE(CheckAndConvertSettings(f, false, FakeVolumes).ok);
	// The earlier check still wins: an unreadable maximum is reported as such.
	f.min_file_incr = u"500";
	f.max_file_incr = u"x";
	// max_file_incr "x" fails check 5 before the pair check 18 would compare it.
	EXPECT_EQ(5, CheckAndConvertSettings(f, true, FakeVolumes).failedCheck);
}

// The edges of what the settings hold pass: a zero interval, ports 1 and
// 65535, the largest intervals and speeds in 32 bits, backup windows in the
// default's form.
TEST(SettingsChecks, EdgesOfTheRangesPass)
{
	using F = SettingsFields;
	// Traced: 24855 days × 86400 = 2147472000, 596523 hours × 3600 = 2147482800, 16383 MBit/s ×
	// 131072 = 2147352576, 16777215 KBit/s × 128 = 2147483520 and 35791394 minutes × 60 =
	// 2147483640 all stay under 2147483647; one more unit of each passes it. Windows may join
	// ranges with ";" or ",", wrap as "7-1" or "22:30-6:00", or name a single day.
	static const struct
	{
		std::u16string F::*text;
		std::u16string value;
		const char* key;
		const char* stored;
	} cases[] = {
		{&F::update_freq_full, u"0", "update_freq_full", "0"},
		{&F::update_freq_full, u"24855", "update_freq_full", "2147472000"},
		{&F::update_freq_incr, u"596523", "update_freq_incr", "2147482800"},
		{&F::internet_server_port, u"1", "internet_server_port", "1"},
		{&F::internet_server_port, u"65535", "internet_server_port", "65535"},
		{&F::local_speed, u"16383", "local_speed", "2147352576"},
		{&F::internet_speed, u"16777215", "internet_speed", "2147483520"},
		{&F::startup_backup_delay, u"35791394", "startup_backup_delay", "2147483640"},
		{&F::backup_window, u"1-7/0-24", "backup_window", "1-7/0-24"},
		{&F::backup_window, u"1-5/8-17;6,7/0-24", "backup_window", "1-5/8-17;6,7/0-24"},
		{&F::backup_window, u"7-1/22:30-6:00,12-13", "backup_window_full_image", "7-1/22:30-6:00,12-13"},
		{&F::backup_window, u"3/0-24:00", "backup_window", "3/0-24:00"},
	};
	for (const auto& c : cases)
	{
		SettingsFields f = Defaults();
		f.*c.text = c.value;
		SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
		ASSERT_TRUE(r.ok) << c.key << " " << WideToUtf8(c.value) << ": " << r.message;
		// The key column picks one of the keys a value is stored under; a window is stored under
		// all five window keys.
		EXPECT_EQ(c.stored, r.newSettings[c.key]) << c.key;
	}
}

// The window runs under the user's locale (German among them); a number is
// read the same way in every C locale: "." is a decimal point, and so is the
// separator the window hands in for the user's locale ("," for German).
TEST(SettingsChecks, NumbersReadAlikeInEveryLocale)
{
	static const struct
	{
		std::u16string hours;
		const char* stored;       // with "." as the locale's separator; nullptr: check 1 fails
		const char* storedComma;  // with ","
	} cases[] = {
		{u"1.5", "5400", "5400"},
		{u"1,5", nullptr, "5400"},
		{u"2,5", nullptr, "9000"},
		{u",5", nullptr, "1800"},
		{u"5,", nullptr, "18000"},
		{u"1,5.", nullptr, nullptr},
		{u"1,5,", nullptr, nullptr},
		{u"1,000", nullptr, "3600"},
		{u"300", "1080000", "1080000"},  // past a million seconds: plain digits in every locale
		{u"299,99", nullptr, "1079964"},
		{u"0.0000001", "0.00036", "0.00036"},
		{u".5", "1800", "1800"},
		{u"5.", "18000", "18000"},
		{u"+2", nullptr, nullptr},
		{u"1e1", nullptr, nullptr},
		{u"	.5", nullptr, nullptr},
		{u"0x1p1", nullptr, nullptr},
		{u"nan", nullptr, nullptr},
		{u"1.5.", nullptr, nullptr},
		{u"+-1", nullptr, nullptr},
		{u"1e400", nullptr, nullptr},
		{u"1e-320", nullptr, nullptr},
		{u"²", nullptr, nullptr},
	};
	for (const char* locale : {"C", "de_DE.UTF-8"})
	{
		// Saves the current locale so it can be restored after this locale's cases.
		const std::string before = std::setlocale(LC_ALL, nullptr);
		// Needs the de_DE.UTF-8 locale on the machine; without it the test fails here.
		ASSERT_NE(nullptr, std::setlocale(LC_ALL, locale)) << locale;
		for (const char16_t point : {u'.', u','})
			for (const auto& c : cases)
			{
				// With "," as separator, "1,000" is one hour (3600), not a thousand, and mixed or
				// repeated separators are refused. Past a million seconds the text stays plain
				// digits (300 h gives "1080000"), and 0.0000001 h × 3600 keeps its fraction as
				// "0.00036".
				const char* stored = point == u'.' ? c.stored : c.storedComma;
				SettingsFields f = Defaults();
				f.update_freq_incr = c.hours;
				// " -3" rides along to show that a count keeps accepting a leading space and a
				// sign in either locale, stored as "-3".
				f.min_file_incr = u" -3";
				SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes, point);
				const std::string hours = WideToUtf8(c.hours);
				// Typing and "Ok" agree: a text may be typed exactly when "Ok" stores it with that
				// separator.
				EXPECT_EQ(stored != nullptr, MayBeTyped(SettingUnit::Hours, c.hours, point)) << locale << " " << hours;
				if (stored == nullptr)
				{
					EXPECT_EQ(1, r.failedCheck) << locale << " " << hours;
					continue;
				}
				ASSERT_TRUE(r.ok) << locale << " " << hours << ": " << r.message;
				EXPECT_EQ(stored, r.newSettings["update_freq_incr"]) << locale;
				EXPECT_EQ("-3", r.newSettings["min_file_incr"]) << locale;
			}
		// Puts back the locale saved above before the next one, so later tests run in the starting
		// locale.
		std::setlocale(LC_ALL, before.c_str());
	}
}

TEST(SettingsConversion, StoredValues)
{
	using F = SettingsFields;
	static const struct
	{
		std::u16string F::*text;
		std::u16string value;
		const char* key;
		const char* stored;
	} cases[] = {
		{&F::update_freq_incr, u"1.5", "update_freq_incr", "5400"},
		{&F::update_freq_incr, u"12", "update_freq_incr", "43200"},
		{&F::update_freq_incr, u"300", "update_freq_incr", "1080000"},  // no exponent form
		{&F::update_freq_incr, u"299.99", "update_freq_incr", "1079964"},
		{&F::update_freq_incr, u"277", "update_freq_incr", "997200"},
		{&F::update_freq_incr, u"0.0000001", "update_freq_incr", "0.00036"},
		{&F::update_freq_full, u"30", "update_freq_full", "2592000"},
		{&F::update_freq_image_full, u"60", "update_freq_image_full", "5184000"},
		{&F::update_freq_image_full, u"60", "update_freq_image_full_orig", "5184000"},
		{&F::update_freq_image_incr, u"7", "update_freq_image_incr", "604800"},
		{&F::max_file_incr, u"+50", "max_file_incr", "50"},
		{&F::min_image_full, u" 3", "min_image_full", "3"},
		{&F::startup_backup_delay, u"2", "startup_backup_delay", "120"},
		{&F::internet_server_port, u"055415", "internet_server_port", "55415"},
		{&F::local_speed, u"-", "local_speed", "-1"},
		{&F::local_speed, u"", "local_speed", "-1"},
		{&F::local_speed, u"10", "local_speed", "1310720"},
		{&F::internet_speed, u"10", "internet_speed", "1280"},
		{&F::internet_speed, u"-", "internet_speed", "-1"},
		{&F::internet_speed, u"0", "internet_speed", "0"},
		{&F::startup_backup_delay, u"-1", "startup_backup_delay", "-60"},
		{&F::computername, u"b\u00e4r", "computername", "b\xc3\xa4r"},
		{&F::exclude_files, u"a\nb", "exclude_files", "ab"},
	};
	// Traced: hours × 3600 (299.99 gives 1079964), days × 86400 (30 gives 2592000), minutes × 60
	// with sign (-1 gives -60), local MBit/s × 131072 (10 gives 1310720) and internet KBit/s × 128
	// (10 gives 1280). Counts accept "+50" and " 3", the port loses its leading zero, text is
	// stored as UTF-8, and exclude_files loses its line break.
	for (const auto& c : cases)
	{
		SettingsFields f = Defaults();
		f.*c.text = c.value;
		SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
		ASSERT_TRUE(r.ok) << c.key << " " << r.message;
		// The full image interval is stored twice, under update_freq_image_full and under its
		// "_orig" key, as the two 60-day cases show.
		EXPECT_EQ(c.stored, r.newSettings[c.key]) << c.key;
	}
}

TEST(SettingsConversion, InactiveImageBackupsKeepTheirInterval)
{
	SettingsFields f = Defaults();
	f.image_active = false;
	f.update_freq_image_full = u"60";
	SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
	ASSERT_TRUE(r.ok);
	// Unchecked image backups store -86400 and keep the typed 60 days (5184000 s) under "_orig",
	// which LoadSettingsFields shows again for a negative interval.
	EXPECT_EQ("-86400", r.newSettings["update_freq_image_full"]);
	EXPECT_EQ("5184000", r.newSettings["update_freq_image_full_orig"]);

	f.update_freq_image_full = u"";  // as shown when the file has no original interval
	r = CheckAndConvertSettings(f, true, FakeVolumes);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ("-86400", r.newSettings["update_freq_image_full"]);
	// An empty field keeps "0" under "_orig".
	EXPECT_EQ("0", r.newSettings["update_freq_image_full_orig"]);
}

TEST(SettingsConversion, BackupWindowUnderFiveKeysAndBooleans)
{
	SettingsFields f = Defaults();
	f.backup_window = u"1-5/8-17";
	f.internet_mode_enabled = true;
	f.internet_compress = false;
	SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
	ASSERT_TRUE(r.ok);
	for (const char* key : {"backup_window", "backup_window_incr_file", "backup_window_full_file", "backup_window_incr_image",
			 "backup_window_full_image"})
		EXPECT_EQ("1-5/8-17", r.newSettings[key]) << key;
	EXPECT_EQ("true", r.newSettings["internet_mode_enabled"]);
	EXPECT_EQ("false", r.newSettings["internet_compress"]);
	EXPECT_EQ("true", r.newSettings["internet_encrypt"]);
	// With the image part there are 33 keys: the 24 listed in SettingsText plus nine image keys.
	EXPECT_EQ(33u, r.newSettings.size());
}

TEST(SettingsText, WindowKeysInByteOrderThenTheFilesOthers)
{
	TempFolder folder;
	tray::CFileSettingsReader reader(folder.Write("s.cfg", "a=1\nupdate_freq_incr=3600\n"));
	SettingsFields f = LoadSettingsFields(reader, false, u"host");
	ASSERT_EQ(u"1", f.update_freq_incr);
	const SettingsCheck r = CheckAndConvertSettings(f, false, FakeVolumes);
	ASSERT_TRUE(r.ok);
	// BuildSettingsText writes each stored key as "key=value\n" in byte order of the keys, then
	// appends the file's other lines in file order. update_freq_incr, read as "1" hour, goes back
	// as 3600, and "a=1" is passed on last.
	EXPECT_EQ(
		"backup_window=1-7/0-24\n"
		"backup_window_full_file=1-7/0-24\n"
		"backup_window_full_image=1-7/0-24\n"
		"backup_window_incr_file=1-7/0-24\n"
		"backup_window_incr_image=1-7/0-24\n"
		"computername=host\n"
		"exclude_files=\n"
		"include_files=\n"
		"internet_authkey=\n"
		"internet_compress=true\n"
		"internet_encrypt=true\n"
		"internet_full_file_backups=false\n"
		"internet_mode_enabled=false\n"
		"internet_server=\n"
		"internet_server_port=55415\n"
		"internet_speed=-1\n"
		"local_speed=-1\n"
		"max_file_full=10\n"
		"max_file_incr=100\n"
		"min_file_full=2\n"
		"min_file_incr=40\n"
		"startup_backup_delay=0\n"
		"update_freq_full=2592000\n"
		"update_freq_incr=3600\n"
		"a=1\n",
		BuildSettingsText(r.newSettings, reader));
}

TEST(SettingsText, DefaultKeysLeaveEqualValuesOut)
{
	static const struct
	{
		const char* file;
		bool compress;
		bool lineExpected;
	} cases[] = {
		{"internet_compress_def=true\n", true, false},   // same as the default key: left out
		{"internet_compress_def=true\n", false, true},   // differs: sent
		{"internet_compress_def=false\n", true, true},
		{"internet_compress=true\ninternet_compress_def=true\n", true, true},  // in the file: always sent
	};
	for (const auto& c : cases)
	{
		TempFolder folder;
		tray::CFileSettingsReader reader(folder.Write("s.cfg", c.file));
		SettingsFields f = LoadSettingsFields(reader, true, u"h");
		f.internet_compress = c.compress;
		const SettingsCheck r = CheckAndConvertSettings(f, true, FakeVolumes);
		ASSERT_TRUE(r.ok);
		const std::string text = BuildSettingsText(r.newSettings, reader);
		const std::string line = std::string("\ninternet_compress=") + (c.compress ? "true" : "false") + "\n";
		// A window value is left out only when the file lacks the key and the value equals the
		// file's "_def" value.
		EXPECT_EQ(c.lineExpected, text.find(line) != std::string::npos) << c.file << c.compress;
		// The default key itself is passed on from the file.
		EXPECT_NE(std::string::npos, text.find("internet_compress_def=")) << c.file;
	}
}

TEST(SettingsText, OtherFileLinesArePassedOn)
{
	TempFolder folder;
	tray::CFileSettingsReader reader(folder.Write("s.cfg",
		"just a line\ndefault_dirs=C:\\x|x\nupdate_freq_image_full=86400\nzz_unknown=\xc3\xa4\n"));
	const SettingsCheck r = CheckAndConvertSettings(LoadSettingsFields(reader, false, u"h"), false, FakeVolumes);
	ASSERT_TRUE(r.ok);
	const std::string text = BuildSettingsText(r.newSettings, reader);
	// Lines the window does not set follow its keys in file order. "just a line" sits under the
	// empty key and so is written as "=just a line". update_freq_image_full passes through
	// because, without the image part, the window sets no image key.
	const std::string tail = "=just a line\ndefault_dirs=C:\\x|x\nupdate_freq_image_full=86400\nzz_unknown=\xc3\xa4\n";
	ASSERT_GE(text.size(), tail.size());
	EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
	// The count is the 24 window lines plus the 4 lines passed on from the file.
	EXPECT_EQ(24u + 4u, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

TEST(DirNames, DefaultNames)
{
	static const struct
	{
		std::u16string path;
		std::u16string name;
	} cases[] = {
		{u"D:\\data", u"data"},
		{u"C:\\", u"C"},
		{u"/", u"root"},
		{u"\\", u"root"},
		{u"/home/me/docs/", u"docs"},
		{u"C:\\a*b?", u"ab?"},
		{u"/home/a", u"a"},  // a one-letter last component stays apart from its parent
		{u"D:\\a\\", u"a"},
	};
	// Traced: the last path component is taken with trailing separators ignored. "C:\" gives "C",
	// "/" and "\" give "root", and "*" is stripped while "?" stays.
	for (const auto& c : cases)
		EXPECT_EQ(c.name, MakeUniqueDirName(c.path, {}));
	// StripNameChars removes "*", ":", "/" and "\".
	EXPECT_EQ(u"abcde", StripNameChars(u"a*b:c/d\\e"));
}

TEST(DirNames, SuffixesUpToNinetyNine)
{
	std::vector<BackupDir> dirs = {{u"/x", u"x", 1}};
	// When the name is taken, the suffixes "_0", "_1" and onward are tried in turn; a plain "x"
	// argument is handled like the path "/x".
	EXPECT_EQ(u"x_0", MakeUniqueDirName(u"x", dirs));
	// i % 10 repeats x_0 to x_9, so only ten suffixes are taken and the first free one is x_10.
	for (int i = 0; i < 99; ++i)
		dirs.push_back({u"/x", u"x_" + std::u16string(1, u'0' + i % 10), 0});
	// only x_0..x_9 are taken so far (repeated): the next is x_10
	EXPECT_EQ(u"x_10", MakeUniqueDirName(u"/x", dirs));
	dirs.resize(1);
	for (int i = 0; i < 99; ++i)
	{
		std::string n = std::to_string(i);
		dirs.push_back({u"/x", u"x_" + std::u16string(n.begin(), n.end()), 0});
	}
	EXPECT_EQ(u"x_99", MakeUniqueDirName(u"/x", dirs));
	dirs.push_back({u"/x", u"x_99", 0});
	// With x and all of x_0 to x_99 taken, the plain name comes back even though it is in use.
	EXPECT_EQ(u"x", MakeUniqueDirName(u"/x", dirs));
	EXPECT_TRUE(DirNameExists(u"x_42", dirs));
	// Name comparison is case-sensitive.
	EXPECT_FALSE(DirNameExists(u"X_42", dirs));
}

TEST(VolumeDevice, LettersFromTheMountTable)
{
	TempFolder folder;
	// The fixture holds a proc line, the root mounted from /dev/null, a mount whose device node is
	// missing, and a path with an escaped space mounted from /dev/zero.
	const std::string table = folder.Write("mountinfo",
		"22 28 0:21 / /proc rw,relatime - proc proc rw\n"
		"28 1 254:0 / / rw,relatime - ext4 /dev/null rw\n"
		"30 28 254:1 / /mnt/data rw shared:1 - ext4 /dev/wendro-no-such-device rw\n"
		"32 28 1:3 / /mnt/my\\040disk rw - vfat /dev/zero rw\n");
	// The volume code reads its mount table from this variable, so the test does not touch the
	// machine's own.
	setenv("WENDRO_MOUNTINFO", table.c_str(), 1);
	// Points the letter map at a file that is never written, so the letters in the cases come from
	// the mount table.
	setenv("WENDRO_DRIVE_LETTERS", folder.File("no-letter-map").c_str(), 1);
	static const struct
	{
		const char* device;
		platform::VolumeOpenResult result;
	} cases[] = {
		{"\\\\.\\C:", platform::VolumeOpenResult::Opened},
		{"\\\\.\\c:", platform::VolumeOpenResult::Opened},
		{"\\\\.\\D:", platform::VolumeOpenResult::Failed},  // its device node does not exist
		{"\\\\.\\E:", platform::VolumeOpenResult::Opened},
		{"\\\\.\\F:", platform::VolumeOpenResult::Failed},
		{"\\\\.\\CC:", platform::VolumeOpenResult::Failed},
		{"\\\\.\\ :", platform::VolumeOpenResult::Failed},
		{"C:", platform::VolumeOpenResult::Failed},
	};
	// The cases map C to the root mount, D to the missing device and E to the "my disk" mount. F
	// has no mount, while "CC", " " and a name without the "\\.\" prefix fail, and lowercase "c"
	// opens like "C".
	for (const auto& c : cases)
		EXPECT_EQ(c.result, platform::OpenVolumeDevice(c.device)) << c.device;
	// ProbeVolumeDevice reports an opened device as Opened and a failed one as Missing; "C:" is
	// not a bare letter.
	EXPECT_EQ(VolumeProbe::Opened, ProbeVolumeDevice("E"));
	EXPECT_EQ(VolumeProbe::Missing, ProbeVolumeDevice("D"));
	EXPECT_EQ(VolumeProbe::Missing, ProbeVolumeDevice("C:"));
	// Removes both variables again.
	unsetenv("WENDRO_MOUNTINFO");
	unsetenv("WENDRO_DRIVE_LETTERS");
}
