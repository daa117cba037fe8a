// String and file helpers both programs share: searching and cutting text,
// numbers and bytes as text, URL decoding, reading whole files, the UTF-8 /
// UTF-16 conversions and UTF-16 and UTF-32 as bytes.
//
// A string is bytes (UTF-8, raw bytes or the system's code page); a wide string
// is UTF-16 code units. Positions and lengths count bytes or code units from 0.
// Every function is pure and safe to call from any thread; arguments are left
// as they are except the container SplitWide fills.
//
// The members whose behaviour differs between the programs (ReadWholeFile,
// ParseUrlEncoded) and the path helpers are declared in the program's own
// header: common/string_util_server.h for Server, gui/core/tray_helpers.h for
// the tray program (its variants in namespace tray). The path cutting under
// both is common/path_names.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/interface/Types.h"

// Text search and cutting. An absent needle always yields the empty string.

// From the first occurrence of needle to the end.
std::string TextFrom(const std::string& needle, const std::string& text);
// After the first occurrence of needle (an empty needle: the whole text).
std::string TextAfter(const std::string& needle, const std::string& text);
// Before the first occurrence of needle.
std::string TextBefore(const std::string& needle, const std::string& text);
// Between the end of the first start and the next end behind it. An end of
// exactly "\n" also ends at "\r\n", so the "\r" of a CRLF line is not kept.
std::string TextBetween(const std::string& start, const std::string& end, const std::string& text);
// The text with the first occurrence of needle removed; unchanged when absent.
std::string RemoveFirst(const std::string& needle, const std::string& text);
// Line n (from 0) without any "\r"; empty for a negative n or one past the end.
std::string NthLine(int n, const std::string& text);
// True when needle occurs in text at position (always for an empty needle);
// false when it would run past the end.
bool MatchesAtWide(const std::u16string& text, size_t position, const std::u16string& needle);
// Appends the fields of text split at any of the separator characters to out.
// A field that starts with a double quote (not the text's first character) runs
// to the closing quote and keeps its quotes; an empty field becomes u" ";
// empty strings are removed from out afterwards.
void SplitWide(const std::u16string& text, std::vector<std::u16string>& out, const std::u16string& separators);

// Case, numbers and bytes.

// Only "A".."Z" are lowered; every other byte stays.
std::string ToLowerAscii(const std::string& text);
std::string IntToString(int value);
std::string SizeToString(size_t value);
// Hexadecimal value of the text; bytes that are no hex digit are skipped, the
// result wraps at the width of int.
int HexToInt(const std::string& text);
// Two lower-case hex digits, high nibble first.
std::string ByteToHex(unsigned char byte);
std::string BytesToHex(const char* data, size_t length);
// One unit per byte, the byte sign-extended: 0x80..0xFF become U+FF80..U+FFFF.
std::u16string WidenBytes(const std::string& bytes);
// One byte per unit: its low 8 bits. NarrowBytes(WidenBytes(b)) == b.
std::string NarrowBytes(const std::u16string& text);
// Every single quote doubled.
std::u16string EscapeSqlQuotes(const std::u16string& text);

// URL-encoded text.

// Percent escapes ("%00" dropped, a "%" in the last two places kept), "+" as
// a blank, then UTF-8 to UTF-16; malformed UTF-8 cuts the result. Never throws.
std::u16string UrlDecode(const std::string& text);
// The "name=value" splitter under both programs' ParseUrlEncoded: pairs are
// separated by "&" or "$"; names are bytes widened (not decoded), values go
// through decodeValue and then EscapeSqlQuotes; the first of two equal names
// (also one already in params) wins; a name without "=" runs on into the next
// name, a trailing one gets an empty value.
void ParseUrlEncodedWith(const std::string& text, WStrMap& params,
	std::u16string (*decodeValue)(const std::string&));

// Files. File names are in the system's code page (bytes on Linux).

// The whole file as text: a file longer than 3 bytes that begins with the
// UTF-8 byte-order mark is converted from UTF-8, mark included (the result
// begins with U+FEFF), and a conversion error THROWS (utf8::exception, a
// std::exception); any other file is widened with WidenBytes up to its first
// NUL byte. Empty when the file cannot be opened.
std::u16string ReadTextFileWide(const std::string& fileName);
// True when the file can be opened for reading.
bool FileExists(const std::string& fileName);
// The whole file's bytes, NUL bytes included, into bytes; false (and bytes
// empty) when it cannot be opened. Files of 4 GiB or more are not supported.
// The common reader under both programs' ReadWholeFile.
bool ReadFileBytes(const std::string& fileName, std::string& bytes);

// UTF conversions on utfcpp's checked functions. Rejected: malformed UTF-8, an
// unpaired surrogate, a surrogate value, a value above U+10FFFF, U+FFFE, U+FFFF.

// UTF-16 to UTF-8; on an error, the UTF-8 of everything before the bad unit.
std::string WideToUtf8(const std::u16string& text);
// UTF-8 to UTF-16 (surrogate pairs above U+FFFF); on an error, everything
// converted before the bad sequence.
std::u16string Utf8ToWide(const std::string& text);
// As Utf8ToWide, but an error throws utf8::exception (a std::exception).
std::u16string Utf8ToWideOrThrow(const std::string& text);

// UTF-16 and UTF-32 as little-endian bytes.

// Each code unit as two bytes, low byte first; nothing is checked.
std::string WideToUtf16Bytes(const std::u16string& text);
// Each code point as four bytes, low byte first; an invalid unit (as
// WideToUtf8 finds it) cuts the result where it stands.
std::string WideToUtf32Bytes(const std::u16string& text);
// Pairs of bytes, low byte first, as code units; a last odd byte is ignored.
std::u16string Utf16BytesToWide(const std::string& bytes);
// Groups of four bytes, low byte first, as code points; a last incomplete
// group is ignored. A value the UTF conversions reject (a surrogate, one
// above U+10FFFF, U+FFFE, U+FFFF) anywhere gives the empty string.
std::u16string Utf32BytesToWide(const std::string& bytes);
