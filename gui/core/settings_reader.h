// The tray program's reader of key=value settings files ("wendro/data/settings.cfg",
// "setup_wizard.cfg"): tray::CFileSettingsReader, in a namespace of its own
// because it is not Server's CFileSettingsReader: no ISettingsReader, no
// cache, no lock. It reads its file once, when it is made, and answers lookups
// from its own map; two readers of one file read it twice.
//
// The text is the settings-file format (lines at "\n", "\r" removed, lines
// shorter than 2 bytes or starting with "#" skipped, key before the first "=",
// no trimming, UTF-8), with two differences from Server's file reader: the text
// ends before the file's first NUL byte, and of two lines with the same key the
// FIRST wins.
//
// Library wendro_gui_core (no toolkit). Made, used
// and ended on the GUI thread; owned by whoever makes it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tray
{
class CFileSettingsReader {
public:
	// A file that cannot be opened gives a reader without keys; nothing is reported.
	explicit CFileSettingsReader(const std::string& fileName);

	// Found: *value = the value, true. Missing: *value unchanged, false.
	virtual bool Lookup(const std::u16string& key, std::u16string* value);
	// The key widened byte by byte (WidenBytes), looked up as above, a found value
	// narrowed to the low byte of each unit (NarrowBytes). So a key with bytes
	// above 0x7F never matches the UTF-8-decoded key of the file.
	virtual bool Lookup(const std::string& key, std::string* value);

	virtual ~CFileSettingsReader() = default;

	// Every key in ascending order of UTF-16 code units.
	std::vector<std::u16string> GetKeys() const;

private:
	std::map<std::u16string, std::u16string> entries_;  // filled by the constructor only
};
}  // namespace tray
