// The backend protocol's bytes: parameter escaping and the 4-byte
// little-endian length frames of requests and replies. Pure functions
// (library wendro_gui_core, no toolkit), safe on any thread.
#pragma once

#include <string>

// A value made safe for a parameter text: "%" -> "%25", then "=" -> "%3D",
// "&" -> "%26", "$" -> "%24".
std::string EscapeParamValue(const std::string& value);
// In place, one pass left to right: "#" -> "$r", "$" -> "$$". For the text of
// "UPDATE SETTINGS ".
void EscapeSettingsText(std::string& text);

// The request frame: the text's length as 4 bytes little-endian, then the text
// command + "#pw=" + password, then "&" + params when params is not empty.
std::string BuildRequestFrame(const std::string& command, const std::string& password, const std::string& params);
// True when buffer (bytes received so far) holds a whole reply frame; *body is
// then the n bytes behind the length (bytes after them are dropped). A length
// of 0 is a whole, empty reply. False while the length or body is incomplete.
bool ReplyFrameComplete(const std::string& buffer, std::string* body);
