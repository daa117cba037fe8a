#include "gui/core/settings_values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <map>

#include "common/string_util.h"
#include "gui/core/tray_helpers.h"
#include "platform/host_name.h"
#include "platform/volume_device.h"

const char kNotAVolumeText[] = "_1_ is not a volume";
const char kBackupWindowHintText[] = "Days of the week and hours of the day, for example 1-5/8-17";

namespace
{
	constexpr int kSecondsPerDay = 86400;
	constexpr int kSecondsPerMinute = 60;
	constexpr int kBytesPerMBit = 131072;  // 1 << 17
	constexpr int kBytesPerKBit = 128;     // 1 << 7

	using F = SettingsFields;
	using U = SettingUnit;
	using Id = SettingsField;

	const std::vector<SettingRow> kRows = {
		{"update_freq_incr", U::Hours, u"12", Id::UpdateFreqIncr, &F::update_freq_incr, nullptr, false, false, 1,
			"The incremental backup interval is not a number",
			"The incremental backup interval must be between 0 and 596523 hours"},
		{"update_freq_full", U::Days, u"30", Id::UpdateFreqFull, &F::update_freq_full, nullptr, false, false, 2,
			"The full backup interval \"_1_\" is not a number",
			"The full backup interval \"_1_\" must be between 0 and 24855 days"},
		{"update_freq_image_full", U::ImageFullDays, u"60", Id::UpdateFreqImageFull, &F::update_freq_image_full, nullptr,
			true, true, 3, "The full image backup interval \"_1_\" is not a number",
			"The full image backup interval \"_1_\" must be between 0 and 24855 days"},
		{"update_freq_image_incr", U::Days, u"7", Id::UpdateFreqImageIncr, &F::update_freq_image_incr, nullptr, true, true,
			4, "The incremental image backup time is not a number",
			"The incremental image backup time must be between 0 and 24855 days"},
		{"max_file_incr", U::Count, u"100", Id::MaxFileIncr, &F::max_file_incr, nullptr, false, false, 5,
			"The maximal number of incremental file backups \"_1_\" is not a number"},
		{"min_file_incr", U::Count, u"40", Id::MinFileIncr, &F::min_file_incr, nullptr, false, false, 6,
			"The minimal number of incremental file backups is not a number"},
		{"max_file_full", U::Count, u"10", Id::MaxFileFull, &F::max_file_full, nullptr, false, false, 7,
			"The maximal number of full file backups is not a number"},
		{"min_file_full", U::Count, u"2", Id::MinFileFull, &F::min_file_full, nullptr, false, false, 8,
			"Minimal number of full file backups is not a number"},
		{"min_image_incr", U::Count, u"4", Id::MinImageIncr, &F::min_image_incr, nullptr, true, false, 9,
			"Minimal number of incremental image backups is not a number"},
		{"max_image_incr", U::Count, u"30", Id::MaxImageIncr, &F::max_image_incr, nullptr, true, false, 10,
			"Maximal number of incremental image backups is not a number"},
		{"min_image_full", U::Count, u"2", Id::MinImageFull, &F::min_image_full, nullptr, true, false, 11,
			"Minimal number of full image backups is not a number"},
		{"max_image_full", U::Count, u"5", Id::MaxImageFull, &F::max_image_full, nullptr, true, false, 12,
			"Maximal number of full image backups is not a number"},
		{"computername", U::ComputerName, u"", Id::ComputerName, &F::computername, nullptr, false, false, 0, ""},
		{"backup_window", U::BackupWindow, u"1-7/0-24", Id::BackupWindow, &F::backup_window, nullptr, false, false, 22,
			"The backup window \"_1_\" is not valid", nullptr, kBackupWindowHintText},
		{"exclude_files", U::Text, u"", Id::ExcludeFiles, &F::exclude_files, nullptr, false, false, 0, ""},
		{"include_files", U::Text, u"", Id::IncludeFiles, &F::include_files, nullptr, false, false, 0, ""},
		{"startup_backup_delay", U::Minutes, u"0", Id::StartupBackupDelay, &F::startup_backup_delay, nullptr, false, false,
			13, "Backup delay after system start is not a number",
			"Backup delay after system start must be between -35791394 and 35791394 minutes"},
		{"image_letters", U::VolumeLetters, u"C", Id::ImageLetters, &F::image_letters, nullptr, true, false, 14,
			kNotAVolumeText},
		{"internet_mode_enabled", U::CheckedIfTrue, u"", Id::InternetModeEnabled, nullptr, &F::internet_mode_enabled,
			false, false, 0, ""},
		{"internet_full_file_backups", U::CheckedIfTrue, u"", Id::InternetFullFileBackups, nullptr,
			&F::internet_full_file_backups, false, false, 0, ""},
		{"internet_image_backups", U::CheckedIfTrue, u"", Id::InternetImageBackups, nullptr, &F::internet_image_backups,
			true, false, 0, ""},
		{"internet_server", U::Text, u"", Id::InternetServer, &F::internet_server, nullptr, false, false, 0, ""},
		{"internet_server_port", U::Port, u"55415", Id::InternetServerPort, &F::internet_server_port, nullptr, false, false,
			15, "The server port is not valid"},
		{"internet_authkey", U::Text, u"", Id::InternetAuthkey, &F::internet_authkey, nullptr, false, false, 0, ""},
		{"local_speed", U::MBitSpeed, u"-", Id::LocalSpeed, &F::local_speed, nullptr, false, false, 16,
			"The max backup speed for local network is not a number or \"-\"",
			"The max backup speed for local network must be between 0 and 16383 MBit/s or \"-\""},
		{"internet_speed", U::KBitSpeed, u"-", Id::InternetSpeed, &F::internet_speed, nullptr, false, false, 17,
			"The max backup speed for internet connection is not a number or \"-\"",
			"The max backup speed for internet connection must be between 0 and 16777215 KBit/s or \"-\""},
		{"internet_compress", U::CheckedUnlessFalse, u"", Id::InternetCompress, nullptr, &F::internet_compress, false,
			false, 0, ""},
		{"internet_encrypt", U::CheckedUnlessFalse, u"", Id::InternetEncrypt, nullptr, &F::internet_encrypt, false, false,
			0, ""},
	};

	// The backup window is read from the first found of these (each also as
	// its "_def" form) and saved under all of the saved keys.
	const char16_t* const kBackupWindowReadKeys[] = {u"backup_window_incr_file", u"backup_window"};
	const char* const kBackupWindowSavedKeys[] = {"backup_window", "backup_window_incr_file", "backup_window_full_file",
		"backup_window_incr_image", "backup_window_full_image"};
	const char kOrigSuffix[] = "_orig";

	// A minimum above its maximum leaves the backend no number it may keep;
	// checked as soon as the later field of the pair has been read.
	const struct CountPair
	{
		SettingsField min;
		SettingsField max;
		int check;
		const char* message;
	} kCountPairs[] = {
		{Id::MinFileIncr, Id::MaxFileIncr, 18,
			"The minimal number of incremental file backups is greater than the maximal number"},
		{Id::MinFileFull, Id::MaxFileFull, 19, "The minimal number of full file backups is greater than the maximal number"},
		{Id::MinImageIncr, Id::MaxImageIncr, 20,
			"The minimal number of incremental image backups is greater than the maximal number"},
		{Id::MinImageFull, Id::MaxImageFull, 21,
			"The minimal number of full image backups is greater than the maximal number"},
	};

	constexpr int kLowestPort = 1;
	constexpr int kHighestPort = 65535;

	// Products that leave the 32-bit range are stored at its ends rather than
	// wrapped, so a huge interval or limit never turns into a negative one.
	int32_t Saturate(int64_t value)
	{
		if (value > std::numeric_limits<int32_t>::max())
			return std::numeric_limits<int32_t>::max();
		if (value < std::numeric_limits<int32_t>::min())
			return std::numeric_limits<int32_t>::min();
		return static_cast<int32_t>(value);
	}

	// Whether a product fits the 32-bit setting it is stored in.
	bool Fits(int64_t value)
	{
		return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
	}

	// The text as the toolkit's strings hold it: code points, ending at an
	// unpaired surrogate.
	std::wstring CodePoints(const std::u16string& text)
	{
		std::wstring out;
		out.reserve(text.size());
		for (size_t i = 0; i < text.size(); ++i)
		{
			const char16_t c = text[i];
			if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
			{
				out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
				++i;
			}
			else if (c >= 0xD800 && c <= 0xDFFF)
				break;
			else
				out += static_cast<wchar_t>(c);
		}
		return out;
	}

	// The C library's base-10 conversion over the whole text (up to a NUL),
	// limited to 32 bits: what the window has always accepted as a number.
	bool IsNumber(const std::u16string& text, int32_t* value)
	{
		const std::wstring wide = CodePoints(text);
		const wchar_t* start = wide.c_str();
		wchar_t* end = nullptr;
		errno = 0;
		const long parsed = std::wcstol(start, &end, 10);
		if (end == start || errno == ERANGE || *end != L'\0')
			return false;
		if (parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max())
			return false;
		*value = static_cast<int32_t>(parsed);
		return true;
	}

	bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

	// Only digits, and unless wholeOnly at most one decimal point among them
	// (".5" and "5." included); "" too. The point is "." or the locale's
	// separator (decimalPoint). What a number field may hold while it is typed.
	bool IsPlainDecimalStart(const std::u16string& text, bool wholeOnly, char16_t decimalPoint = u'.')
	{
		bool point = false;
		for (char16_t c : text)
		{
			if ((c == u'.' || c == decimalPoint) && !point && !wholeOnly)
				point = true;
			else if (!IsDigit(c))
				return false;
		}
		return true;
	}

	bool HasDigit(const std::u16string& text)
	{
		for (char16_t c : text)
			if (IsDigit(c))
				return true;
		return false;
	}

	// A plain decimal number of hours (IsPlainDecimalStart with a digit).
	bool IsHours(const std::u16string& text, char16_t decimalPoint, double* value)
	{
		if (!IsPlainDecimalStart(text, false, decimalPoint) || !HasDigit(text))
			return false;
		std::string number(text.begin(), text.end());
		for (char& c : number)
			if (c == static_cast<char>(decimalPoint))
				c = '.';
		double parsed = 0;
		const std::from_chars_result r = std::from_chars(number.data(), number.data() + number.size(), parsed);
		if (r.ec != std::errc() || r.ptr != number.data() + number.size())
			return false;
		*value = parsed;
		return true;
	}

	// A whole number of days: digits only, inside the 32-bit range.
	bool IsDays(const std::u16string& text, int32_t* value)
	{
		return !text.empty() && IsPlainDecimalStart(text, true) && IsNumber(text, value);
	}

	// Seconds as the settings text carries them: the float text of the
	// settings format where it has no exponent, else the same number in plain
	// decimal, whatever the locale (a reader of whole seconds would stop at
	// the exponent's "e").
	std::string SecondsText(double seconds)
	{
		const std::string text = FloatToString(static_cast<float>(seconds));
		if (text.find_first_of("eE") == std::string::npos)
			return text;
		char plain[64];
		const std::to_chars_result r = std::to_chars(plain, plain + sizeof plain, seconds, std::chars_format::fixed, 6);
		std::string out(plain, r.ptr);
		while (!out.empty() && out.back() == '0')
			out.pop_back();
		if (!out.empty() && out.back() == '.')
			out.pop_back();
		return out;
	}

	bool IsDayOfWeek(int day) { return day >= 1 && day <= 7; }

	// A whole number in [0, 99] of one or two digits at text[*i]; advances *i.
	bool SmallNumber(const std::u16string& text, size_t* i, int* value)
	{
		size_t digits = 0;
		int v = 0;
		while (*i < text.size() && IsDigit(text[*i]) && digits < 3)
		{
			v = v * 10 + (text[*i] - u'0');
			++*i;
			++digits;
		}
		if (digits == 0 || digits > 2)
			return false;
		*value = v;
		return true;
	}

	// An hour of the day, 0 to 24, optionally with ":" and minutes (24 only as 24:00).
	bool TimeOfDay(const std::u16string& text, size_t* i)
	{
		int hour = 0;
		if (!SmallNumber(text, i, &hour) || hour > 24)
			return false;
		if (*i < text.size() && text[*i] == u':')
		{
			++*i;
			int minutes = 0;
			const size_t start = *i;
			if (!SmallNumber(text, i, &minutes) || *i - start != 2 || minutes > 59 || (hour == 24 && minutes != 0))
				return false;
		}
		return true;
	}

	// One comma-separated list of ranges "a-b" (days 1-7, or times of day),
	// ending at end; a day may stand alone.
	bool RangeList(const std::u16string& text, bool days)
	{
		size_t i = 0;
		for (;;)
		{
			if (days)
			{
				int from = 0;
				if (!SmallNumber(text, &i, &from) || !IsDayOfWeek(from))
					return false;
				if (i < text.size() && text[i] == u'-')
				{
					++i;
					int to = 0;
					if (!SmallNumber(text, &i, &to) || !IsDayOfWeek(to))
						return false;
				}
			}
			else if (!TimeOfDay(text, &i) || i >= text.size() || text[i++] != u'-' || !TimeOfDay(text, &i))
				return false;
			if (i == text.size())
				return true;
			if (text[i++] != u',')
				return false;
		}
	}

	// The form the window shows by default, "1-7/0-24": days of the week
	// (1 Monday to 7 Sunday) and hours of the day, each a comma-separated
	// list of ranges, "/" between them; several such windows joined by ";".
	// Blanks are not part of it.
	bool IsBackupWindow(const std::u16string& text)
	{
		std::vector<std::u16string> windows;
		size_t start = 0;
		for (;;)
		{
			const size_t end = text.find(u';', start);
			windows.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
			if (end == std::u16string::npos)
				break;
			start = end + 1;
		}
		for (const std::u16string& window : windows)
		{
			const size_t slash = window.find(u'/');
			if (slash == std::u16string::npos || !RangeList(window.substr(0, slash), true) ||
				!RangeList(window.substr(slash + 1), false))
				return false;
		}
		return true;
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
		return LeadingInteger(text, &v) ? v : 0;
	}

	int BytesPerUnit(SettingUnit unit)
	{
		return unit == SettingUnit::MBitSpeed ? kBytesPerMBit : kBytesPerKBit;
	}

	// "-" or empty: no limit (-1); digits: that many units; anything else
	// (a negative speed among them) is no speed: false. *tooLarge: false
	// because the digits make more bytes per second than the setting holds.
	bool SpeedValue(const std::u16string& text, int bytesPerUnit, std::string* stored, bool* tooLarge)
	{
		int64_t v = 0;
		if (text.empty() || text == u"-")
		{
			*stored = "-1";
			return true;
		}
		if (!IsPlainDecimalStart(text, true) || !LeadingInteger(text, &v))
			return false;
		if (!Fits(v * bytesPerUnit))
		{
			*tooLarge = true;
			return false;
		}
		*stored = LongToString(static_cast<int32_t>(v * bytesPerUnit));
		return true;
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

	// What the row's field shows for a stored value. A fraction of hours is
	// written with decimalPoint, the mark the user types (and "Ok" reads back).
	std::u16string Shown(const SettingRow& row, const std::u16string& stored, char16_t decimalPoint)
	{
		const int v = WideToInt(stored);
		switch (row.unit)
		{
		case SettingUnit::Hours:
		{
			std::u16string hours = FloatToWideString(static_cast<float>(v) / 60 / 60);
			for (char16_t& c : hours)
				if (c == u'.')
					c = decimalPoint;
			return hours;
		}
		case SettingUnit::Days:
		case SettingUnit::ImageFullDays:
			return IntToWideString(v / kSecondsPerDay);
		case SettingUnit::Minutes:
			return IntToWideString(v / kSecondsPerMinute);
		case SettingUnit::Count:
			return IntToWideString(v);
		case SettingUnit::MBitSpeed:
		case SettingUnit::KBitSpeed:
			return v < 1 ? u"-" : IntToWideString(v / BytesPerUnit(row.unit));
		default:
			return stored;
		}
	}

	// Fills the row's member for the file behind reader.
	void LoadRow(const SettingRow& row, tray::CFileSettingsReader& reader, const std::u16string& hostName,
		char16_t decimalPoint, SettingsFields& f)
	{
		const std::u16string key = Utf8ToWide(row.key);
		std::u16string value;
		switch (row.unit)
		{
		case SettingUnit::CheckedIfTrue:
			f.*row.box = ReadSettingWithDefault(key, &value, reader) && value == u"true";
			return;
		case SettingUnit::CheckedUnlessFalse:
			f.*row.box = !(ReadSettingWithDefault(key, &value, reader) && value == u"false");
			return;
		case SettingUnit::ComputerName:
			if (!reader.Lookup(key, &(f.*row.text)))
				f.*row.text = hostName;
			return;
		case SettingUnit::BackupWindow:
			for (const char16_t* candidate : kBackupWindowReadKeys)
				if (ReadSettingWithDefault(candidate, &(f.*row.text), reader))
					return;
			f.*row.text = row.shownDefault;
			return;
		case SettingUnit::ImageFullDays:
			// A stored value below 1 means image backups are off; the interval to
			// show then is the one kept beside it (no "_def" form).
			f.image_active = true;
			if (ReadSettingWithDefault(key, &value, reader) && WideToInt(value) < 1)
			{
				std::u16string orig;
				if (reader.Lookup(key + Utf8ToWide(kOrigSuffix), &orig))
					f.*row.text = Shown(row, orig, decimalPoint);
				f.image_active = false;
				return;
			}
			break;
		default:
			break;
		}
		if (ReadSettingWithDefault(key, &value, reader))
			f.*row.text = Shown(row, value, decimalPoint);
		else
			f.*row.text = row.shownDefault;
	}
}

const std::vector<SettingRow>& SettingRows()
{
	return kRows;
}

bool ReadSettingWithDefault(const std::u16string& key, std::u16string* value, tray::CFileSettingsReader& reader)
{
	if (reader.Lookup(key, value))
		return true;
	return reader.Lookup(key + u"_def", value);
}

std::string GetHostNameText()
{
	std::string name;
	if (!platform::HostName(&name))
		return "_error_";
	return name;
}

bool MayBeTyped(SettingUnit unit, const std::u16string& text, char16_t decimalPoint)
{
	switch (unit)
	{
	case SettingUnit::Hours:
		return IsPlainDecimalStart(text, false, decimalPoint);
	case SettingUnit::Days:
	case SettingUnit::ImageFullDays:
		return IsPlainDecimalStart(text, true);
	case SettingUnit::Minutes:
	case SettingUnit::Count:
	case SettingUnit::Port:
		return IsPlainDecimalStart(!text.empty() && text[0] == u'-' ? text.substr(1) : text, true);
	case SettingUnit::MBitSpeed:
	case SettingUnit::KBitSpeed:
		return text == u"-" || IsPlainDecimalStart(text, true);
	default:
		return true;
	}
}

SettingsFields LoadSettingsFields(tray::CFileSettingsReader& reader, bool imagePart, const std::u16string& hostName,
	char16_t decimalPoint)
{
	SettingsFields f;
	for (const SettingRow& row : kRows)
		if (imagePart || !row.imagePart)
			LoadRow(row, reader, hostName, decimalPoint, f);
	return f;
}

VolumeProbe ProbeVolumeDevice(const std::string& token)
{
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

bool CheckVolumeLetters(const std::u16string& letters, VolumeProber probe, std::u16string* badToken)
{
	const std::string text = WideToUtf8(letters);
	const std::string lowered = ToLowerAscii(text);
	if (lowered == "all" || lowered == "all_nonusb")
		return true;
	std::vector<std::string> tokens;
	Split(text, tokens, ";,");
	for (const std::string& token : tokens)
		if (probe(token) == VolumeProbe::Missing)
		{
			*badToken = Utf8ToWide(token);
			return false;
		}
	return true;
}

namespace
{
	// Why a row's text was refused: the row whose check failed (for a count
	// pair, the row of its minimum), the check and its message, and the
	// token to show when it is not that row's text.
	struct RowFailure
	{
		const SettingRow* row;
		int check;
		const char* message;
		std::u16string token;
	};

	// A row of days into s, in seconds (for the image's full backups also
	// the value kept while they are off); false when the text fails its check.
	bool ConvertDays(const SettingRow& row, const std::u16string& text, const SettingsFields& f, StrMap& s,
		bool* tooLarge)
	{
		const std::string key = row.key;
		int64_t days = 0;
		if (row.whileActive && !f.image_active)
			days = UncheckedDays(text);
		else
		{
			int32_t v = 0;
			if (!IsDays(text, &v))
				return false;
			if (!Fits(int64_t{v} * kSecondsPerDay))
			{
				*tooLarge = true;
				return false;
			}
			days = v;
		}
		const std::string seconds = LongToString(Saturate(days * kSecondsPerDay));
		if (row.unit == SettingUnit::ImageFullDays)
		{
			s[key] = f.image_active ? seconds : LongToString(-kSecondsPerDay);
			s[key + kOrigSuffix] = seconds;
		}
		else
			s[key] = seconds;
		return true;
	}

	// A count into s, checked against its pair once both are read; false,
	// with *failure saying why, when either check fails.
	bool ConvertCount(const SettingRow& row, const std::u16string& text, StrMap& s,
		std::map<SettingsField, int32_t>& counts, RowFailure* failure)
	{
		const std::string key = row.key;
		int32_t v = 0;
		if (!IsNumber(text, &v))
			return false;
		counts[row.field] = v;
		for (const CountPair& pair : kCountPairs)
		{
			const auto min = counts.find(pair.min);
			const auto max = counts.find(pair.max);
			if ((row.field != pair.min && row.field != pair.max) || min == counts.end() || max == counts.end() ||
				min->second <= max->second)
				continue;
			for (const SettingRow& minRow : kRows)
			{
				if (minRow.field == pair.min)
				{
					*failure = RowFailure{&minRow, pair.check, pair.message, {}};
					return false;
				}
			}
		}
		s[key] = LongToString(v);
		return true;
	}

	// Converts the text of one row into s; false, with *failure saying why,
	// when the text fails its check; *tooLarge when it is a number too large
	// for the setting. counts: the counts read so far, for their pairs.
	bool ConvertRow(const SettingRow& row, const std::u16string& text, const SettingsFields& f, VolumeProber probe,
		char16_t decimalPoint, StrMap& s, std::map<SettingsField, int32_t>& counts, RowFailure* failure, bool* tooLarge)
	{
		const std::string key = row.key;
		switch (row.unit)
		{
		case SettingUnit::Hours:
		{
			double hours = 0;
			if (!IsHours(text, decimalPoint, &hours))
				return false;
			const double seconds = hours * 60 * 60;
			if (!std::isfinite(seconds) || seconds > std::numeric_limits<int32_t>::max())
			{
				*tooLarge = true;
				return false;
			}
			s[key] = SecondsText(seconds);
			break;
		}
		case SettingUnit::Days:
		case SettingUnit::ImageFullDays:
			return ConvertDays(row, text, f, s, tooLarge);
		case SettingUnit::Minutes:
		{
			int32_t v = 0;
			if (!IsNumber(text, &v))
				return false;
			if (!Fits(int64_t{v} * kSecondsPerMinute))
			{
				*tooLarge = true;
				return false;
			}
			s[key] = LongToString(v * kSecondsPerMinute);
			break;
		}
		case SettingUnit::Port:
		{
			int32_t v = 0;
			if (!IsNumber(text, &v) || v < kLowestPort || v > kHighestPort)
				return false;
			s[key] = LongToString(v);
			break;
		}
		case SettingUnit::Count:
			return ConvertCount(row, text, s, counts, failure);
		case SettingUnit::BackupWindow:
			if (!IsBackupWindow(text))
				return false;
			for (const char* saved : kBackupWindowSavedKeys)
				s[saved] = FieldText(text);
			break;
		case SettingUnit::VolumeLetters:
		{
			std::u16string bad;
			if (!CheckVolumeLetters(text, probe, &bad))
			{
				failure->token = bad;
				return false;
			}
			s[key] = FieldText(text);
			break;
		}
		case SettingUnit::MBitSpeed:
		case SettingUnit::KBitSpeed:
			if (!SpeedValue(text, BytesPerUnit(row.unit), &s[key], tooLarge))
				return false;
			break;
		default:
			s[key] = FieldText(text);
			break;
		}
		return true;
	}
}  // namespace

SettingsCheck CheckAndConvertSettings(const SettingsFields& f, bool imagePart, VolumeProber probe, char16_t decimalPoint)
{
	SettingsCheck result;
	std::map<SettingsField, int32_t> counts;  // the counts read so far, for their pairs
	for (const SettingRow& row : kRows)
	{
		if (row.imagePart && !imagePart)
			continue;
		if (row.box != nullptr)
		{
			result.newSettings[row.key] = BoolToString(f.*row.box);
			continue;
		}
		RowFailure failure{&row, row.check, row.message, {}};
		bool tooLarge = false;
		if (!ConvertRow(row, f.*row.text, f, probe, decimalPoint, result.newSettings, counts, &failure, &tooLarge))
		{
			if (tooLarge && row.rangeMessage != nullptr)
				failure.message = row.rangeMessage;
			if (failure.row == &row)
				result.hint = row.hint;
			result.newSettings.clear();
			result.token = failure.token;
			if (failure.row->text != nullptr && result.token.empty())
				result.token = f.*failure.row->text;
			result.failedCheck = failure.check;
			result.message = failure.message;
			result.field = failure.row->field;
			return result;
		}
	}
	result.ok = true;
	result.field = SettingsField::None;
	return result;
}

std::string BuildSettingsText(const StrMap& newSettings, tray::CFileSettingsReader& reader)
{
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
