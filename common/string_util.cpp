#include "common/string_util.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <utf8.h>

#include "platform/file_io.h"

namespace
{
	// The byte read as a signed 8-bit number: 0x80..0xFF become U+FF80..U+FFFF.
	char16_t WidenByte(char c)
	{
		return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
	}
}

std::string TextFrom(const std::string& needle, const std::string& text)
{
	size_t pos = text.find(needle);
	if (pos == std::string::npos)
		return std::string();
	return text.substr(pos);
}

std::string TextAfter(const std::string& needle, const std::string& text)
{
	size_t pos = text.find(needle);
	if (pos == std::string::npos)
		return std::string();
	return text.substr(pos + needle.size());
}

std::string TextBefore(const std::string& needle, const std::string& text)
{
	size_t pos = text.find(needle);
	if (pos == std::string::npos)
		return std::string();
	return text.substr(0, pos);
}

std::string TextBetween(const std::string& start, const std::string& end, const std::string& text)
{
	size_t pos = text.find(start);
	if (pos == std::string::npos)
		return std::string();
	size_t from = pos + start.size();
	size_t stop = text.find(end, from);
	if (end == "\n")
	{
		size_t crlf = text.find("\r\n", from);
		if (crlf < stop)
			stop = crlf;
	}
	if (stop == std::string::npos)
		return std::string();
	return text.substr(from, stop - from);
}

std::string RemoveFirst(const std::string& needle, const std::string& text)
{
	size_t pos = text.find(needle);
	if (pos == std::string::npos)
		return text;
	std::string result = text;
	result.erase(pos, needle.size());
	return result;
}

std::string NthLine(int n, const std::string& text)
{
	std::string result;
	if (n < 0)
		return result;
	int line = 0;
	for (char c : text)
	{
		if (c == '\n')
		{
			if (line == n)
				break;
			++line;
		}
		else if (line == n && c != '\r')
		{
			result += c;
		}
	}
	return result;
}

bool MatchesAtWide(const std::u16string& text, size_t position, const std::u16string& needle)
{
	if (needle.empty())
		return true;
	if (position > text.size() || needle.size() > text.size() - position)
		return false;
	return text.compare(position, needle.size(), needle) == 0;
}

void SplitWide(const std::u16string& text, std::vector<std::u16string>& out, const std::u16string& separators)
{
	size_t start = 0;
	bool ended = false;
	for (;;)
	{
		size_t sep = text.find_first_of(separators, start);
		if (sep == std::u16string::npos)
			break;
		size_t quote = text.find(u'"', start);
		if (quote != std::u16string::npos && quote < sep && quote != 0)
		{
			size_t closing = text.find(u'"', quote + 1);
			if (closing == std::u16string::npos)
			{
				out.push_back(text.substr(start));
				ended = true;
				break;
			}
			out.push_back(text.substr(start, closing + 1 - start));
			start = closing + 1;
			continue;
		}
		if (sep == start)
			out.push_back(u" ");
		else
			out.push_back(text.substr(start, sep - start));
		start = sep + 1;
	}
	if (!ended)
		out.push_back(text.substr(start));

	std::vector<std::u16string> kept;
	kept.reserve(out.size());
	for (std::u16string& field : out)
	{
		if (!field.empty())
			kept.push_back(std::move(field));
	}
	out.swap(kept);
}

std::string ToLowerAscii(const std::string& text)
{
	std::string result = text;
	for (char& c : result)
	{
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c + 32);
	}
	return result;
}

std::string IntToString(int value)
{
	return std::to_string(value);
}

std::string SizeToString(size_t value)
{
	return std::to_string(value);
}

int HexToInt(const std::string& text)
{
	static const std::string digits = "0123456789abcdef";
	// Unsigned so that long texts wrap instead of overflowing.
	unsigned int value = 0;
	for (char c : ToLowerAscii(text))
	{
		size_t digit = digits.find(c);
		if (digit != std::string::npos)
			value = value * 16u + static_cast<unsigned int>(digit);
	}
	return static_cast<int>(value);
}

std::string ByteToHex(unsigned char byte)
{
	static const char digits[] = "0123456789abcdef";
	std::string result(2, '0');
	result[0] = digits[byte >> 4];
	result[1] = digits[byte & 0x0F];
	return result;
}

std::string BytesToHex(const char* data, size_t length)
{
	std::string result;
	result.reserve(length * 2);
	for (size_t i = 0; i < length; ++i)
		result += ByteToHex(static_cast<unsigned char>(data[i]));
	return result;
}

std::u16string WidenBytes(const std::string& bytes)
{
	std::u16string result;
	result.reserve(bytes.size());
	for (char c : bytes)
		result += WidenByte(c);
	return result;
}

std::string NarrowBytes(const std::u16string& text)
{
	std::string result;
	result.reserve(text.size());
	for (char16_t unit : text)
		result += static_cast<char>(unit & 0xFF);
	return result;
}

std::u16string EscapeSqlQuotes(const std::u16string& text)
{
	std::u16string result;
	result.reserve(text.size());
	for (char16_t unit : text)
	{
		result += unit;
		if (unit == u'\'')
			result += u'\'';
	}
	return result;
}

std::u16string UrlDecode(const std::string& text)
{
	std::string bytes;
	bytes.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i)
	{
		char c = text[i];
		if (c == '%' && i + 2 < text.size())
		{
			int value = HexToInt(text.substr(i + 1, 2));
			if (value != 0)
				bytes += static_cast<char>(value);
			i += 2;
		}
		else if (c == '+')
		{
			bytes += ' ';
		}
		else
		{
			bytes += c;
		}
	}
	return Utf8ToWide(bytes);
}

void ParseUrlEncodedWith(const std::string& text, WStrMap& params,
	std::u16string (*decodeValue)(const std::string&))
{
	// A pair runs from its name to the first "&" or "$" after its "=": a name
	// is never ended by those, and a value takes every further "=". A pair
	// without "=" is a name with an empty value. The first of two equal names
	// wins.
	size_t pos = 0;
	std::string value;
	while (pos < text.size())
	{
		const size_t equals = text.find('=', pos);
		const size_t nameEnd = equals == std::string::npos ? text.size() : equals;
		size_t end = nameEnd;
		value.clear();
		if (equals != std::string::npos)
		{
			end = equals + 1;
			while (end < text.size() && text[end] != '&' && text[end] != '$')
				++end;
			value.assign(text, equals + 1, end - equals - 1);
		}
		// A last pair with neither name nor value ("...&=") is none.
		if (end >= text.size() && nameEnd == pos && value.empty())
			break;
		std::u16string name;
		name.reserve(nameEnd - pos);
		for (size_t i = pos; i < nameEnd; ++i)
			name += WidenByte(text[i]);
		params.emplace(std::move(name), EscapeSqlQuotes(decodeValue(value)));
		pos = end + 1;
	}
}

bool ReadFileBytes(const std::string& fileName, std::string& bytes)
{
	bytes.clear();
	// Mode 0 (read) refuses a directory as "cannot be opened for reading".
	const int fd = platform::OpenFileByMode(fileName, 0);
	if (fd < 0)
		return false;
	// The size is taken as a 32-bit number: files of 4 GiB or more are not supported.
	const int64_t end = platform::FileSize(fd);
	const std::uint32_t size = end > 0 ? static_cast<std::uint32_t>(end) : 0;
	bytes.resize(size);
	size_t got = 0;
	while (got < size)
	{
		const long n = platform::ReadFile(fd, &bytes[got], size - got);
		if (n <= 0)
			break;
		got += static_cast<size_t>(n);
	}
	bytes.resize(got);
	platform::CloseFile(fd);
	return true;
}

std::u16string ReadTextFileWide(const std::string& fileName)
{
	std::string bytes;
	if (!ReadFileBytes(fileName, bytes))
		return std::u16string();
	if (bytes.size() > 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
		return Utf8ToWideOrThrow(bytes);
	return WidenBytes(bytes.substr(0, bytes.find('\0')));
}

bool FileExists(const std::string& fileName)
{
	const int fd = platform::OpenFileByMode(fileName, 0);
	if (fd < 0)
		return false;
	platform::CloseFile(fd);
	return true;
}

namespace
{
	// utfcpp no longer rejects the two noncharacters U+FFFE and U+FFFF; our
	// conversions still do, so the rejected set stays as it always was.
	bool IsNoncharacter(std::uint32_t cp)
	{
		return cp == 0xFFFE || cp == 0xFFFF;
	}

	// Converts into out; throws utf8::exception at the first offending unit,
	// leaving in out the UTF-8 of everything before it. Pages are mostly ASCII:
	// its runs are copied unit for unit and only the runs between them go
	// through utfcpp (an ASCII unit is never half of a surrogate pair).
	void ConvertWideToUtf8(const std::u16string& text, std::string& out)
	{
		out.reserve(text.size());
		const size_t n = text.size();
		size_t i = 0;
		while (i < n)
		{
			size_t start = i;
			while (i < n && text[i] < 0x80)
				++i;
			if (i > start)
			{
				size_t at = out.size();
				out.resize(at + (i - start));
				for (size_t k = start; k < i; ++k)
					out[at + (k - start)] = static_cast<char>(text[k]);
			}
			start = i;
			for (; i < n && text[i] >= 0x80; ++i)
			{
				if (IsNoncharacter(text[i]))
				{
					utf8::utf16to8(text.begin() + static_cast<std::ptrdiff_t>(start),
						text.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(out));
					throw utf8::invalid_code_point(text[i]);
				}
			}
			if (i > start)
				utf8::utf16to8(text.begin() + static_cast<std::ptrdiff_t>(start),
					text.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(out));
		}
	}

	// Cuts out at its first noncharacter; true when there was one.
	bool CutAtNoncharacter(std::u16string& out, char16_t& found)
	{
		for (size_t i = 0; i < out.size(); ++i)
		{
			if (IsNoncharacter(out[i]))
			{
				found = out[i];
				out.resize(i);
				return true;
			}
		}
		return false;
	}

	// Converts into out; throws at the first offending sequence, leaving in out
	// everything converted before it.
	void ConvertUtf8ToWide(const std::string& text, std::u16string& out)
	{
		// ASCII, the common case, is widened byte for byte: nothing in it to reject.
		if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
		{
			out.append(text.begin(), text.end());
			return;
		}
		out.reserve(text.size());
		char16_t found = 0;
		try
		{
			utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
		}
		catch (const utf8::exception&)
		{
			CutAtNoncharacter(out, found);
			throw;
		}
		if (CutAtNoncharacter(out, found))
			throw utf8::invalid_code_point(found);
	}
}

std::string WideToUtf8(const std::u16string& text)
{
	std::string out;
	try
	{
		ConvertWideToUtf8(text, out);
	}
	catch (const utf8::exception&)
	{
	}
	return out;
}

std::u16string Utf8ToWide(const std::string& text)
{
	std::u16string out;
	try
	{
		ConvertUtf8ToWide(text, out);
	}
	catch (const utf8::exception&)
	{
	}
	return out;
}

std::u16string Utf8ToWideOrThrow(const std::string& text)
{
	std::u16string out;
	ConvertUtf8ToWide(text, out);
	return out;
}

std::string WideToUtf16Bytes(const std::u16string& text)
{
	std::string bytes;
	bytes.reserve(text.size() * 2);
	for (char16_t unit : text)
	{
		bytes += static_cast<char>(unit & 0xFF);
		bytes += static_cast<char>(unit >> 8);
	}
	return bytes;
}

std::string WideToUtf32Bytes(const std::u16string& text)
{
	// Through UTF-8 so that an invalid unit cuts the result where it stands.
	const std::string utf8 = WideToUtf8(text);
	std::string bytes;
	bytes.reserve(utf8.size() * 4);
	for (auto it = utf8.begin(); it != utf8.end();)
	{
		const uint32_t cp = utf8::unchecked::next(it);
		for (int k = 0; k < 4; ++k)
			bytes += static_cast<char>((cp >> (8 * k)) & 0xFF);
	}
	return bytes;
}

std::u16string Utf16BytesToWide(const std::string& bytes)
{
	std::u16string text;
	text.reserve(bytes.size() / 2);
	for (size_t i = 0; i + 1 < bytes.size(); i += 2)
	{
		const unsigned int low = static_cast<unsigned char>(bytes[i]);
		const unsigned int high = static_cast<unsigned char>(bytes[i + 1]);
		text += static_cast<char16_t>(low | (high << 8));
	}
	return text;
}

std::u16string Utf32BytesToWide(const std::string& bytes)
{
	try
	{
		std::string utf8;
		for (size_t i = 0; i + 3 < bytes.size(); i += 4)
		{
			uint32_t cp = 0;
			for (int k = 0; k < 4; ++k)
				cp |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
			utf8::append(cp, std::back_inserter(utf8));
		}
		return Utf8ToWideOrThrow(utf8);
	}
	catch (const utf8::exception&)
	{
		return std::u16string();
	}
}
