/*
 * Converts between the settings file and the settings window's text fields. LoadSettingsFields
 * reads each key, or its "_def" default, and turns stored seconds and byte counts into the hours,
 * days, minutes and speed units the window shows. CheckAndConvertSettings checks the edited texts
 * in a fixed order and stops at the first failure with its number, message and field; otherwise it
 * builds the stored values back in seconds and bytes. BuildSettingsText then joins that map with
 * the file's other keys into "key=value" lines, and the two validators filter typing in the name
 * and speed fields.
 */
#include "gui/dialogs/settings_values.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "common/string_util.h"
#include "gui/core/tray_helpers.h"
#include "gui/wx_text.h"
#include "platform/host_name.h"
#include "platform/volume_device.h"

namespace
{
	constexpr int kSecondsPerHour = 3600;
	constexpr int kSecondsPerDay = 86400;
	constexpr int kSecondsPerMinute = 60;
	// Stored speeds are divided by these units for display, local by 131072 and internet by 128: a
	// stored local 1310720 shows as 10.
	constexpr int kBytesPerMBit = 131072;  // 1 << 17
	constexpr int kBytesPerKBit = 128;     // 1 << 7

	// Products that leave the 32-bit range are stored at its ends rather than
	// wrapped, so a huge interval or limit never turns into a negative one.
	int32_t Saturate(int64_t value)
	{
		// For example 30000 days times 86400 is 2592000000, above 2147483647, so it is stored as
		// 2147483647.
		if (value > std::numeric_limits<int32_t>::max())
			return std::numeric_limits<int32_t>::max();
		if (value < std::numeric_limits<int32_t>::min())
			return std::numeric_limits<int32_t>::min();
		return static_cast<int32_t>(value);
	}

	// The toolkit's base-10 ToLong over the whole text, limited to 32 bits.
	bool IsNumber(const std::u16string& text, int32_t* value)
	{
		long parsed = 0;
		if (!ToWxString(text).ToLong(&parsed, 10))
			return false;
		// A long may be wider than 32 bits, so a text such as "3000000000" can parse; it is
		// refused here instead of being truncated.
		if (parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max())
			return false;
		*value = static_cast<int32_t>(parsed);
		return true;
	}

	bool IsDecimal(const std::u16string& text, double* value)
	{
		// ToCDouble parses in the C locale, so the decimal separator is "." whatever the user's
		// locale: "1.5" is accepted.
		return ToWxString(text).ToCDouble(value);
	}

	// Leading blanks, an optional sign, then decimal digits; false when no digit
	// comes first. Saturates far beyond 32 bits so products saturate too.
	bool LeadingInteger(const std::u16string& text, int64_t* value)
	{
		size_t i = 0;
		while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
			++i;
		bool negative = false;
		if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
			negative = text[i++] == u'-';
		if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
			return false;
		int64_t v = 0;
		// Digits past 2^40 are still consumed but no longer accumulated, so v stays below about
		// 1.1e13 and its product with 131072 still fits in 64 bits; text after the digits is
		// ignored, so "12abc" gives 12.
		for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
			if (v < (int64_t{1} << 40))
				v = v * 10 + (text[i] - u'0');
		*value = negative ? -v : v;
		return true;
	}

	// An image interval while "Active" is unchecked is not checked: a text
	// starting with an integer gives that integer, any other text 0.
	int64_t UncheckedDays(const std::u16string& text)
	{
		int64_t v = 0;
		// With "Active" unchecked, "45 days" gives 45 and "abc" gives 0, and no failure is raised.
		return LeadingInteger(text, &v) ? v : 0;
	}

	// "-" or empty: no limit (-1). A text that is neither and starts with no
	// integer (the filter lets "-" in anywhere) is taken as no limit as well.
	std::string SpeedValue(const std::u16string& text, int bytesPerUnit)
	{
		int64_t v = 0;
		if (text.empty() || text == u"-" || !LeadingInteger(text, &v))
			return "-1";
		// With the internet unit, "512" becomes 512 * 128 = 65536.
		return LongToString(Saturate(v * bytesPerUnit));
	}

	// A single-line field cannot hold a line break; one arriving anyway (pasted)
	// would split the settings text into a bogus line, so it is dropped.
	std::string FieldText(const std::u16string& text)
	{
		std::u16string clean;
		clean.reserve(text.size());
		for (char16_t c : text)
			if (c != u'\n' && c != u'\r')
				clean += c;
		return WideToUtf8(clean);
	}

	std::u16string CountText(CFileSettingsReader& reader, const std::u16string& key, const std::u16string& fallback)
	{
		std::u16string value;
		if (!ReadSettingWithDefault(key, &value, reader))
			return fallback;
		// The stored value goes through WideToInt and back, so the field shows it as an integer
		// text.
		return IntToWideString(WideToInt(value));
	}

	std::u16string DaysText(CFileSettingsReader& reader, const std::u16string& key, const std::u16string& fallback)
	{
		std::u16string value;
		if (!ReadSettingWithDefault(key, &value, reader))
			return fallback;
		// Stored seconds are divided by 86400 with integer division: 2592000 shows as 30, and
		// 100000 as 1.
		return IntToWideString(WideToInt(value) / kSecondsPerDay);
	}

	std::u16string StoredText(CFileSettingsReader& reader, const std::u16string& key, const std::u16string& fallback)
	{
		std::u16string value;
		return ReadSettingWithDefault(key, &value, reader) ? value : fallback;
	}

	std::u16string SpeedText(CFileSettingsReader& reader, const std::u16string& key, int bytesPerUnit)
	{
		std::u16string value;
		if (!ReadSettingWithDefault(key, &value, reader))
			return u"-";
		const int v = WideToInt(value);
		// A stored value below 1, such as -1 for no limit, shows as "-"; an internet value of
		// 65536 shows as 512.
		return v < 1 ? u"-" : IntToWideString(v / bytesPerUnit);
	}

	// One row per count field: its check number, the stored key, the failure message, the field to
	// focus and a pointer to the member holding its text.
	struct CountCheck
	{
		int number;
		const char* key;
		const char* message;
		SettingsField field;
		const std::u16string SettingsFields::*text;
	};
}

// The key itself wins; the key with "_def" appended supplies a default when it is absent. False
// when neither is present, and callers then use their own fallback.
bool ReadSettingWithDefault(const std::u16string& key, std::u16string* value, CFileSettingsReader& reader)
{
	if (reader.Lookup(key, value))
		return true;
	return reader.Lookup(key + u"_def", value);
}

std::string GetHostNameText()
{
	std::string name;
	// When the host name cannot be read, the text "_error_" is returned.
	if (!platform::HostName(&name))
		return "_error_";
	return name;
}

SettingsFields LoadSettingsFields(CFileSettingsReader& reader, bool imagePart, const std::u16string& hostName)
{
	SettingsFields f;
	std::u16string value;

	if (ReadSettingWithDefault(u"update_freq_incr", &value, reader))
		f.update_freq_incr = FloatToWideString(static_cast<float>(WideToInt(value)) / 60 / 60);
	else
		f.update_freq_incr = u"12";
	f.update_freq_full = DaysText(reader, u"update_freq_full", u"30");

	if (imagePart)
	{
		f.image_active = true;
		// A stored value below 1 marks a disabled image schedule (CheckAndConvertSettings writes
		// -86400). The interval is then taken from the "_orig" key, which has no "_def" fallback,
		// and "Active" is unchecked; without that key the field keeps its initial value.
		if (!ReadSettingWithDefault(u"update_freq_image_full", &value, reader))
			f.update_freq_image_full = u"60";
		else if (WideToInt(value) >= 1)
			f.update_freq_image_full = IntToWideString(WideToInt(value) / kSecondsPerDay);
		else
		{
			std::u16string orig;
			if (reader.Lookup(std::u16string(u"update_freq_image_full_orig"), &orig))
				f.update_freq_image_full = IntToWideString(WideToInt(orig) / kSecondsPerDay);
			f.image_active = false;
		}
		f.update_freq_image_incr = DaysText(reader, u"update_freq_image_incr", u"7");
	}

	f.max_file_incr = CountText(reader, u"max_file_incr", u"100");
	f.min_file_incr = CountText(reader, u"min_file_incr", u"40");
	f.max_file_full = CountText(reader, u"max_file_full", u"10");
	f.min_file_full = CountText(reader, u"min_file_full", u"2");
	if (imagePart)
	{
		f.min_image_incr = CountText(reader, u"min_image_incr", u"4");
		f.max_image_incr = CountText(reader, u"max_image_incr", u"30");
		f.min_image_full = CountText(reader, u"min_image_full", u"2");
		f.max_image_full = CountText(reader, u"max_image_full", u"5");
	}

	// A plain Lookup: "computername" has no "_def" fallback, and the given host name fills the
	// field instead.
	if (!reader.Lookup(std::u16string(u"computername"), &f.computername))
		f.computername = hostName;
	// CheckAndConvertSettings writes one window to all five window keys, so reading the
	// file-incremental key, then the general one, is enough.
	if (!ReadSettingWithDefault(u"backup_window_incr_file", &f.backup_window, reader)
		&& !ReadSettingWithDefault(u"backup_window", &f.backup_window, reader))
		f.backup_window = u"1-7/0-24";
	f.exclude_files = StoredText(reader, u"exclude_files", u"");
	f.include_files = StoredText(reader, u"include_files", u"");
	if (ReadSettingWithDefault(u"startup_backup_delay", &value, reader))
		f.startup_backup_delay = IntToWideString(WideToInt(value) / kSecondsPerMinute);
	else
		f.startup_backup_delay = u"0";
	if (imagePart)
		f.image_letters = StoredText(reader, u"image_letters", u"C");

	// Only the exact text "true" checks these boxes. Compression and encryption below are checked
	// unless the text is exactly "false", so an absent key leaves them on.
	f.internet_mode_enabled = StoredText(reader, u"internet_mode_enabled", u"") == u"true";
	f.internet_full_file_backups = StoredText(reader, u"internet_full_file_backups", u"") == u"true";
	if (imagePart)
		f.internet_image_backups = StoredText(reader, u"internet_image_backups", u"") == u"true";
	f.internet_server = StoredText(reader, u"internet_server", u"");
	f.internet_server_port = StoredText(reader, u"internet_server_port", u"55415");
	f.internet_authkey = StoredText(reader, u"internet_authkey", u"");
	f.local_speed = SpeedText(reader, u"local_speed", kBytesPerMBit);
	f.internet_speed = SpeedText(reader, u"internet_speed", kBytesPerKBit);
	f.internet_compress = StoredText(reader, u"internet_compress", u"") != u"false";
	f.internet_encrypt = StoredText(reader, u"internet_encrypt", u"") != u"false";
	return f;
}

VolumeProbe ProbeVolumeDevice(const std::string& token)
{
	// The token is opened as a device with a prefix and a colon. Access denied still means the
	// volume exists; only a failed open reports it missing.
	switch (platform::OpenVolumeDevice("\\\\.\\" + token + ":"))
	{
	case platform::VolumeOpenResult::Opened:
		return VolumeProbe::Opened;
	case platform::VolumeOpenResult::AccessDenied:
		return VolumeProbe::AccessDenied;
	case platform::VolumeOpenResult::Failed:
		break;
	}
	return VolumeProbe::Missing;
}

SettingsCheck CheckAndConvertSettings(const SettingsFields& f, bool imagePart, VolumeProber probe)
{
	SettingsCheck result;
	// Records the failure and returns a copy of result, so each check can end with return
	// fail(...); newSettings is filled only after every check has passed.
	auto fail = [&result](int number, const char* message, SettingsField field) {
		result.failedCheck = number;
		result.message = message;
		result.field = field;
		return result;
	};

	double hours = 0;
	// Checks run in the order of their numbers 1 to 15, and only the first failure is reported.
	if (!IsDecimal(f.update_freq_incr, &hours))
		return fail(1, "The incremental backup interval is not a number", SettingsField::UpdateFreqIncr);
	int32_t fullDays = 0;
	if (!IsNumber(f.update_freq_full, &fullDays))
		return fail(2, "The full backup interval  is not a number", SettingsField::UpdateFreqFull);

	int64_t imageFullDays = 0;
	int64_t imageIncrDays = 0;
	// With "Active" checked, both image intervals must be integers. Unchecked, they are not
	// checked and keep their leading integer or 0, so the "_orig" key still records them.
	if (imagePart && f.image_active)
	{
		int32_t v = 0;
		if (!IsNumber(f.update_freq_image_full, &v))
			return fail(3, "The full image backup interval  is not a number", SettingsField::UpdateFreqImageFull);
		imageFullDays = v;
		if (!IsNumber(f.update_freq_image_incr, &v))
			return fail(4, "The incremental image backup time is not a number", SettingsField::UpdateFreqImageIncr);
		imageIncrDays = v;
	}
	else if (imagePart)
	{
		imageFullDays = UncheckedDays(f.update_freq_image_full);
		imageIncrDays = UncheckedDays(f.update_freq_image_incr);
	}

	// Static tables for checks 5 to 8 and 9 to 12, read through member pointers so each count
	// field is parsed the same way.
	static const CountCheck fileCounts[] = {
		{5, "max_file_incr", "The maximal number of incremental file backups  is not a number", SettingsField::MaxFileIncr,
			&SettingsFields::max_file_incr},
		{6, "min_file_incr", "The minimal number of incremental file backups is not a number", SettingsField::MinFileIncr,
			&SettingsFields::min_file_incr},
		{7, "max_file_full", "The maximal number of full file backups is not a number", SettingsField::MaxFileFull,
			&SettingsFields::max_file_full},
		{8, "min_file_full", "Minimal number of full file backups is not a number", SettingsField::MinFileFull,
			&SettingsFields::min_file_full},
	};
	static const CountCheck imageCounts[] = {
		{9, "min_image_incr", "Minimal number of incremental image backups is not a number", SettingsField::MinImageIncr,
			&SettingsFields::min_image_incr},
		{10, "max_image_incr", "Maximal number of incremental image backups is not a number", SettingsField::MaxImageIncr,
			&SettingsFields::max_image_incr},
		{11, "min_image_full", "Minimal number of full image backups is not a number", SettingsField::MinImageFull,
			&SettingsFields::min_image_full},
		{12, "max_image_full", "Maximal number of full image backups is not a number", SettingsField::MaxImageFull,
			&SettingsFields::max_image_full},
	};
	StrMap counts;
	for (const CountCheck& c : fileCounts)
	{
		int32_t v = 0;
		if (!IsNumber(f.*c.text, &v))
			return fail(c.number, c.message, c.field);
		// Kept aside as the parsed number's text and merged into newSettings only once every check
		// has passed.
		counts[c.key] = LongToString(v);
	}
	if (imagePart)
		for (const CountCheck& c : imageCounts)
		{
			int32_t v = 0;
			if (!IsNumber(f.*c.text, &v))
				return fail(c.number, c.message, c.field);
			counts[c.key] = LongToString(v);
		}

	int32_t delayMinutes = 0;
	if (!IsNumber(f.startup_backup_delay, &delayMinutes))
		return fail(13, "Backup delay after system start is not a number", SettingsField::StartupBackupDelay);

	if (imagePart)
	{
		const std::string letters = WideToUtf8(f.image_letters);
		const std::string lowered = ToLowerAscii(letters);
		// "all" and "all_nonusb", in any ASCII case, skip the probe. Otherwise the text is split
		// at ';' and ',' and each token is probed, so "C;D" probes "C" then "D".
		if (lowered != "all" && lowered != "all_nonusb")
		{
			std::vector<std::string> tokens;
			Split(letters, tokens, ";,");
			for (const std::string& token : tokens)
				if (probe(token) == VolumeProbe::Missing)
				{
					result.token = Utf8ToWide(token);
					return fail(14, "_1_ is not a volume", SettingsField::ImageLetters);
				}
		}
	}

	int32_t port = 0;
	if (!IsNumber(f.internet_server_port, &port))
		return fail(15, "The server port is not valid", SettingsField::InternetServerPort);

	StrMap& s = result.newSettings;
	// Hours back to seconds: 1.5 gives 5400.
	s["update_freq_incr"] = FloatToString(static_cast<float>(hours * 60 * 60));
	s["update_freq_full"] = LongToString(Saturate(int64_t{fullDays} * kSecondsPerDay));
	if (imagePart)
	{
		// Unchecked stores -86400, which LoadSettingsFields reads as disabled, while "_orig" keeps
		// the interval so that checking "Active" again shows it: 60 days is 5184000 seconds.
		s["update_freq_image_full"] = f.image_active ? LongToString(Saturate(imageFullDays * kSecondsPerDay))
			: LongToString(-kSecondsPerDay);
		s["update_freq_image_full_orig"] = LongToString(Saturate(imageFullDays * kSecondsPerDay));
		s["update_freq_image_incr"] = LongToString(Saturate(imageIncrDays * kSecondsPerDay));
	}
	s.insert(counts.begin(), counts.end());
	s["computername"] = FieldText(f.computername);
	const std::string window = FieldText(f.backup_window);
	for (const char* key : {"backup_window", "backup_window_incr_file", "backup_window_full_file",
			 "backup_window_incr_image", "backup_window_full_image"})
		s[key] = window;
	s["exclude_files"] = FieldText(f.exclude_files);
	s["include_files"] = FieldText(f.include_files);
	s["startup_backup_delay"] = LongToString(Saturate(int64_t{delayMinutes} * kSecondsPerMinute));
	if (imagePart)
	{
		s["image_letters"] = FieldText(f.image_letters);
		s["internet_image_backups"] = BoolToString(f.internet_image_backups);
	}
	s["internet_mode_enabled"] = BoolToString(f.internet_mode_enabled);
	s["internet_full_file_backups"] = BoolToString(f.internet_full_file_backups);
	s["internet_server"] = FieldText(f.internet_server);
	s["internet_authkey"] = FieldText(f.internet_authkey);
	s["internet_server_port"] = LongToString(port);
	// Internet speed is in units of 128 bytes and local speed in units of 131072 bytes, matching
	// how SpeedText divides them on loading.
	s["internet_speed"] = SpeedValue(f.internet_speed, kBytesPerKBit);
	s["local_speed"] = SpeedValue(f.local_speed, kBytesPerMBit);
	s["internet_encrypt"] = BoolToString(f.internet_encrypt);
	s["internet_compress"] = BoolToString(f.internet_compress);
	result.ok = true;
	result.field = SettingsField::None;
	return result;
}

std::string BuildSettingsText(const StrMap& newSettings, CFileSettingsReader& reader)
{
	// Builds the text in two passes: first every new setting, then every file key the new map does
	// not hold, with its stored value, so keys this window does not edit survive the rewrite.
	const std::vector<std::u16string> keys = reader.GetKeys();
	auto inFile = [&keys](const std::u16string& key) {
		for (const std::u16string& k : keys)
			if (k == key)
				return true;
		return false;
	};

	std::string text;
	for (const auto& entry : newSettings)
	{
		// A key absent from the file whose new value equals the file's "_def" default is left out,
		// so it stays on the default: local_speed "-1" against local_speed_def -1 writes no line.
		if (!inFile(Utf8ToWide(entry.first)))
		{
			std::string fileDefault;
			if (reader.Lookup(entry.first + "_def", &fileDefault) && fileDefault == entry.second)
				continue;
		}
		text += entry.first + "=" + entry.second + "\n";
	}
	for (const std::u16string& key : keys)
	{
		const std::string narrow = WideToUtf8(key);
		if (newSettings.count(narrow) != 0)
			continue;
		std::u16string value;
		reader.Lookup(key, &value);
		text += narrow + "=" + WideToUtf8(value) + "\n";
	}
	return text;
}

// The toolkit's list filters compare whole texts; typing is filtered by the
// character lists, which judge each typed character on its own.
wxTextValidator MakeNameValidator()
{
	// Each character of this list is refused as it is typed, space included.
	wxTextValidator validator(wxFILTER_EXCLUDE_CHAR_LIST);
	validator.SetCharExcludes("/ \\:?*\"<>|");
	return validator;
}

wxTextValidator MakeSpeedValidator()
{
	wxTextValidator validator(wxFILTER_INCLUDE_CHAR_LIST);
	// Only digits and '-' can be typed, and '-' in any position, which is why SpeedValue accepts a
	// text that starts with no integer.
	validator.SetCharIncludes("0123456789-");
	return validator;
}
