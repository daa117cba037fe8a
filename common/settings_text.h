// The key=value settings text of both programs' settings readers, as a pure
// function over bytes. Any thread.
//
// Lines end at every "\n" (n of them give n + 1 lines); every "\r" is removed;
// lines shorter than 2 bytes and lines beginning with "#" are skipped. The key
// is the part before the first "=" and the value the rest; a line without "="
// or beginning with "=" is stored whole under the empty key. Nothing is
// trimmed. Key and value are converted from UTF-8 (Utf8ToWide: invalid UTF-8
// keeps the part before the error).
#pragma once

#include <map>
#include <string>

enum class SettingsDuplicate
{
	LastWins,   // Server's file reader
	FirstWins   // Server's memory reader, the tray program's reader
};

std::map<std::u16string, std::u16string> ParseSettingsText(const std::string& text, SettingsDuplicate rule);
