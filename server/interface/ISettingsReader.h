#pragma once

#include <string>
#include <vector>

#include "IObject.h"

// Read-only access to key=value settings (a file, text in memory or a database
// table). Made by IServer::New*SettingsReader; release with IObject::Release.
// The typed getters (slots 2-9) look up through slots 10 and 11: a found key
// never yields the default (an unreadable number gives 0, an empty value "").
// The narrow forms (6-9, 11) pass keys and values byte by byte as the low bytes
// of UTF-16 units, so only plain ASCII reads the same through both forms.
class ISettingsReader : public IObject
{
public:
	virtual float GetFloat(const std::u16string& key, float def) = 0;                       // 2
	virtual int GetInt(const std::u16string& key, int def) = 0;                             // 3
	virtual std::u16string GetString(const std::u16string& key) = 0;                        // 4
	virtual std::u16string GetString(const std::u16string& key, const std::u16string& def) = 0;  // 5
	virtual float GetFloat(const std::string& key, float def) = 0;                          // 6
	virtual int GetInt(const std::string& key, int def) = 0;                                // 7
	virtual std::string GetString(const std::string& key) = 0;                              // 8
	virtual std::string GetString(const std::string& key, const std::string& def) = 0;      // 9
	// True and *value set when the key exists; *value untouched otherwise.
	virtual bool Lookup(const std::u16string& key, std::u16string* value) = 0;              // 10
	virtual bool Lookup(const std::string& key, std::string* value) = 0;                    // 11
	// Every key, in ascending order of UTF-16 code units (empty for a database reader).
	virtual std::vector<std::u16string> GetKeys() = 0;                                      // 12
};
