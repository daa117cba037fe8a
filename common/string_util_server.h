// Server's variants of the helpers whose behaviour differs in the tray program,
// and its path helpers. Defined in common/*_server.cpp (library
// wendro_common_server); the tray program links its own variants instead
// (namespace tray, gui/core/tray_helpers.h). Pure functions, any thread.
#pragma once

#include <string>

#include "common/string_util.h"
#include "server/interface/Types.h"

// The whole file as bytes, NUL bytes included; empty when it cannot be opened.
std::string ReadWholeFile(const std::string& fileName);

// The last component of path; trailing separators are passed over, so "a/b/"
// gives "b" and "dir/a" gives "a". NUL bytes are skipped. Server passes "/\\".
std::string FileNameOfPath(const std::string& path, const std::string& separators);
// The path without its last component and the separator before it; "a/b/"
// gives "a", a bare name gives "". The last character is never looked at.
std::string DirectoryOfPath(const std::string& path, const std::string& separators);
std::u16string DirectoryOfPathWide(const std::u16string& path, const std::u16string& separators);

// Fills params from "name=value" pairs separated by "&" or "$". Names are taken
// as bytes widened (not decoded); values go through UrlDecode and then
// EscapeSqlQuotes (every single quote doubled). The first of two equal names
// wins. A name without "=" runs on into the next name; a trailing one gets "".
void ParseUrlEncoded(const std::string& text, WStrMap& params);
