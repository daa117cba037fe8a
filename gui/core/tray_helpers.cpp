/*
 * Implements the tray's string, number and file helpers. Text-to-int parsing saturates instead of
 * overflowing, number-to-text goes through a classic-locale stream so the output never depends on
 * the user's locale, and file reading stops at the first NUL byte. Templates in the anonymous
 * namespace serve both byte and UTF-16 strings.
 */
#include "gui/core/tray_helpers.h"

#include <algorithm>
#include <climits>
#include <locale>
#include <sstream>

#include "common/path_names.h"
#include "platform/file_io.h"

namespace
{
	template <typename String>
	String ReplaceAllIn(const String& search, const String& replacement, const String& subject)
	{
		// An empty search would match at every position without advancing, so the subject is
		// returned unchanged.
		if (search.empty())
			return subject;
		String result;
		result.reserve(subject.size());
		size_t pos = 0;
		while (pos < subject.size())
		{
			size_t found = subject.find(search, pos);
			if (found == String::npos)
				break;
			result.append(subject, pos, found - pos);
			result += replacement;
			// Scanning resumes after the match, so replacing "a" with "aa" in "aa" gives "aaaa".
			pos = found + search.size();
		}
		result.append(subject, pos, String::npos);
		return result;
	}

	bool IsBlank(char16_t c)
	{
		return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
	}

	template <typename String>
	int LeadingDecimal(const String& text)
	{
		size_t i = 0;
		// Treats characters as char16_t so the same blank test serves both string kinds.
		while (i < text.size() && IsBlank(static_cast<char16_t>(text[i])))
			++i;
		bool negative = false;
		if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		{
			negative = text[i] == '-';
			++i;
		}
		// Accumulate as a negative number so INT_MIN needs no special case.
		long long value = 0;
		for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
		{
			// "-2147483648" reaches INT_MIN exactly in long long; any further digit drops below it
			// and saturates at once.
			value = value * 10 - (text[i] - '0');
			if (value < INT_MIN)
				return negative ? INT_MIN : INT_MAX;
		}
		if (!negative)
			return value < -static_cast<long long>(INT_MAX) ? INT_MAX : static_cast<int>(-value);
		return static_cast<int>(value);
	}

	template <typename T>
	std::string StreamText(T value)
	{
		std::ostringstream out;
		// The classic locale keeps grouping separators and a local decimal mark out of the text.
		out.imbue(std::locale::classic());
		out << value;
		return out.str();
	}

	std::u16string WidenAscii(const std::string& text)
	{
		// Each byte is widened by value; the stream output here is ASCII.
		return std::u16string(text.begin(), text.end());
	}
}

std::string tray::ReadWholeFile(const std::string& fileName)
{
	std::string bytes;
	ReadFileBytes(fileName, bytes);
	// The file's bytes are cut at the first NUL.
	size_t nul = bytes.find('\0');
	if (nul != std::string::npos)
		bytes.resize(nul);
	return bytes;
}

void tray::ParseUrlEncoded(const std::string& text, WStrMap& params)
{
	ParseUrlEncodedWith(text, params, PercentDecode);
}

std::u16string FileNameOfPathWide(const std::u16string& path)
{
	return FileNameOf(path, std::u16string(u"/\\"));
}

std::string DirectoryOfPath(const std::string& path)
{
	return DirectoryOf(path, std::string("/\\"));
}

std::u16string DirectoryOfPathWide(const std::u16string& path)
{
	return DirectoryOf(path, std::u16string(u"/\\"));
}

void WriteWholeFile(const std::string& content, const std::string& fileName)
{
	int fd = platform::OpenFileByMode(fileName, 1);  // create or cut to length 0
	if (fd < 0)
		return;
	platform::WriteFile(fd, content.data(), content.size());
	platform::CloseFile(fd);
}

std::u16string PercentDecode(const std::string& text)
{
	std::string bytes;
	bytes.reserve(text.size());
	size_t i = 0;
	while (i < text.size())
	{
		// i + 2 < size requires both hex digits to exist, so "%4" at the end is copied as it is.
		if (text[i] == '%' && i + 2 < text.size())
		{
			int value = HexToInt(text.substr(i + 1, 2));
			// "%41" decodes to "A"; a zero result covers both "%00" and non-hex digits.
			if (value != 0)
			{
				bytes += static_cast<char>(value);
				i += 3;
				continue;
			}
			// An escape of value 0 stays as it is; its two bytes are walked normally.
		}
		bytes += text[i];
		++i;
	}
	return Utf8ToWide(bytes);
}

std::u16string ToLowerAsciiWide(const std::u16string& text)
{
	std::u16string result = text;
	for (char16_t& c : result)
	{
		if (c >= u'A' && c <= u'Z')
			c = static_cast<char16_t>(c + 32);
	}
	return result;
}

std::u16string IntToWideString(int value)
{
	return WidenAscii(StreamText(value));
}

std::u16string FloatToWideString(float value)
{
	return WidenAscii(StreamText(value));
}

std::string LongToString(int32_t value)
{
	return StreamText(value);
}

std::string UnsignedToString(unsigned int value)
{
	return StreamText(value);
}

std::string Int64ToString(int64_t value)
{
	return StreamText(value);
}

std::string FloatToString(float value)
{
	return StreamText(value);
}

std::string BoolToString(bool value)
{
	return value ? "true" : "false";
}

void Split(const std::string& text, std::vector<std::string>& out, const std::string& separators)
{
	// Widening is exact and reversible, and the rule only looks at ASCII
	// characters, so the wide split gives the byte split.
	std::vector<std::u16string> fields;
	SplitWide(WidenBytes(text), fields, WidenBytes(separators));
	for (const std::u16string& field : fields)
		out.push_back(NarrowBytes(field));
}

void SplitPlain(const std::string& text, std::vector<std::string>& out, const std::string& separators)
{
	size_t start = 0;
	for (;;)
	{
		size_t sep = text.find_first_of(separators, start);
		if (sep == std::string::npos)
			break;
		out.push_back(text.substr(start, sep - start));
		start = sep + 1;
	}
	// "a;" gives only "a"; "" gives nothing.
	if (start < text.size())
		out.push_back(text.substr(start));
}

std::string ReplaceAll(const std::string& search, const std::string& replacement, std::string subject)
{
	return ReplaceAllIn(search, replacement, subject);
}

std::u16string ReplaceAllWide(const std::u16string& search, const std::u16string& replacement, std::u16string subject)
{
	return ReplaceAllIn(search, replacement, subject);
}

int WideToInt(const std::u16string& text)
{
	return LeadingDecimal(text);
}

int StringToInt(const std::string& text)
{
	return LeadingDecimal(text);
}
