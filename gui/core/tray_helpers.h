// The tray program's own members of the string and file helper module, its
// path helpers with the separators fixed, and (in namespace tray) its variants
// of two helpers Server has under the same names with another behaviour
// (Server's are in common/string_util_server.h; each program links only its
// own).
//
// Library wendro_gui_core (no toolkit).
// Pure functions, safe on any thread; arguments are left as they are except
// the containers Split, SplitPlain and tray::ParseUrlEncoded fill. File names
// are in the system's code page (bytes on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "server/interface/Types.h"

// The tray's variants: a call names the namespace, so it is plain which one
// it means.
namespace tray
{
// The file's bytes up to (not including) its first NUL byte; empty when the
// file cannot be opened or begins with NUL. (Server's keeps NUL bytes.)
std::string ReadWholeFile(const std::string& fileName);
// As Server's ParseUrlEncoded (first equal name wins, single quotes in values
// doubled, "&" or "$" end a pair), but values are decoded with PercentDecode
// (below) instead of UrlDecode.
void ParseUrlEncoded(const std::string& text, WStrMap& params);
}  // namespace tray

// The path cutting of common/path_names.h (Server's helpers use it too) with
// the separators fixed to "/" and "\\".

// The last component of path; trailing separators are passed over, so
// "C:/data/docs/" gives "docs", "/home/a" "a". NUL units are skipped.
std::u16string FileNameOfPathWide(const std::u16string& path);
// The path without its last component and the separator before it; "a/b/"
// gives "a", a bare name gives "".
std::string DirectoryOfPath(const std::string& path);
std::u16string DirectoryOfPathWide(const std::u16string& path);

// Members of the tray program only.

// Creates or truncates the file and writes every byte of content; when the file
// cannot be opened nothing is written and nothing is reported.
void WriteWholeFile(const std::string& content, const std::string& fileName);
// Percent escapes decoded once (an escape of value 0, "%00" or two non-hex
// bytes, stays as the three bytes; a "%" in the last two places stays; "+"
// stays), then UTF-8 to UTF-16, cut at the first malformed sequence. Never throws.
std::u16string PercentDecode(const std::string& text);
// Only "A".."Z" lowered.
std::u16string ToLowerAsciiWide(const std::u16string& text);

// Numbers as the default output string streams write them: decimal integers;
// floats in general notation with 6 significant digits ("1.08e+06").
std::u16string IntToWideString(int value);
std::u16string FloatToWideString(float value);
std::string LongToString(int32_t value);
std::string UnsignedToString(unsigned int value);
std::string Int64ToString(int64_t value);
std::string FloatToString(float value);
// "true" or "false".
std::string BoolToString(bool value);

// SplitWide over bytes: appends the fields of text split at any separator
// character to out, with the same quote rule, " " for an empty field, empty
// strings removed afterwards, and the end of the split at an unclosed quote.
void Split(const std::string& text, std::vector<std::string>& out, const std::string& separators);
// Appends the fields of text split at any separator character to out, without
// quote rule: empty fields between separators are kept as "", a separator at
// the end gives no field, an empty text gives none.
void SplitPlain(const std::string& text, std::vector<std::string>& out, const std::string& separators);
// subject with every occurrence of search replaced; the inserted replacement is
// never searched again. search must not be empty (an empty one returns subject).
std::string ReplaceAll(const std::string& search, const std::string& replacement, std::string subject);
std::u16string ReplaceAllWide(const std::u16string& search, const std::u16string& replacement, std::u16string subject);
// The runtime library's decimal text-to-int conversion: leading blanks, an
// optional sign, then decimal digits up to the first other character; 0 when no
// digit comes first. Values beyond int saturate at INT_MIN / INT_MAX.
int WideToInt(const std::u16string& text);
// The same over bytes (what atoi does, without its undefined overflow).
int StringToInt(const std::string& text);
