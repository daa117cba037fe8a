/*
 * Turns settings text into a map of UTF-16 keys and values. ParseSettingsText cuts the text at
 * each "\n" and passes every line to AddLine, including a last line with no newline. AddLine drops
 * "\r" bytes, skips short or "#" lines, splits at the first "=" and converts both sides from
 * UTF-8.
 */
#include "common/settings_text.h"

#include "common/string_util.h"

namespace
{

// One line with its "\r" bytes removed (as NthLine gives it, in one pass over
// the text instead of one pass per line).
void AddLine(const std::string& text, size_t begin, size_t end, SettingsDuplicate rule,
	std::map<std::u16string, std::u16string>& entries)
{
	std::string line;
	line.reserve(end - begin);
	for (size_t i = begin; i < end; ++i)
	{
		if (text[i] != '\r')
			line += text[i];
	}
	if (line.size() < 2 || line[0] == '#')
		return;

	std::string key;
	std::string value = line;
	size_t eq = line.find('=');
	// With no "=", or with "=" first, the key stays empty and the whole line is the value: "=x"
	// gives key "" and value "=x".
	if (eq != std::string::npos && eq > 0)
	{
		key = line.substr(0, eq);
		value = line.substr(eq + 1);
	}
	std::u16string wideKey = Utf8ToWide(key);
	std::u16string wideValue = Utf8ToWide(value);
	// emplace keeps an entry already present, while operator[] overwrites it, so the rule picks
	// the first or the last of repeated keys.
	if (rule == SettingsDuplicate::FirstWins)
		entries.emplace(std::move(wideKey), std::move(wideValue));
	else
		entries[std::move(wideKey)] = std::move(wideValue);
}

}  // namespace

std::map<std::u16string, std::u16string> ParseSettingsText(const std::string& text, SettingsDuplicate rule)
{
	std::map<std::u16string, std::u16string> entries;
	size_t begin = 0;
	for (;;)
	{
		size_t end = text.find('\n', begin);
		if (end == std::string::npos)
		{
			// Text after the last "\n" is still a line; an empty tail is dropped by AddLine's
			// length check.
			AddLine(text, begin, text.size(), rule, entries);
			break;
		}
		AddLine(text, begin, end, rule, entries);
		begin = end + 1;
	}
	return entries;
}
