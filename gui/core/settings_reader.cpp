/*
 * Reads a settings file once into a map when constructed and answers lookups and the key list from
 * that map alone.
 */
#include "gui/core/settings_reader.h"

#include "common/settings_text.h"
#include "gui/core/tray_helpers.h"

tray::CFileSettingsReader::CFileSettingsReader(const std::string& fileName)
	: entries_(ParseSettingsText(tray::ReadWholeFile(fileName), SettingsDuplicate::FirstWins))
{
}

bool tray::CFileSettingsReader::Lookup(const std::u16string& key, std::u16string* value)
{
	auto it = entries_.find(key);
	if (it == entries_.end())
		return false;
	*value = it->second;
	return true;
}

bool tray::CFileSettingsReader::Lookup(const std::string& key, std::string* value)
{
	std::u16string wide;
	// A narrow key is widened byte by byte, so the wide map serves both Lookup forms.
	if (!Lookup(WidenBytes(key), &wide))
		return false;
	*value = NarrowBytes(wide);
	return true;
}

std::vector<std::u16string> tray::CFileSettingsReader::GetKeys() const
{
	std::vector<std::u16string> keys;
	keys.reserve(entries_.size());
	// Map order gives the keys ascending by code unit.
	for (const auto& entry : entries_)
		keys.push_back(entry.first);
	return keys;
}
