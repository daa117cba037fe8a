// Settings readers: CSettingsReader gives every reader the typed getters over
// its two lookups; CFileSettingsReader reads a key=value file through a parse
// cache shared by every reader of the same file name; CMemorySettingsReader
// parses text it is given. The database reader (database/) derives from
// CSettingsReader too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/interface/ISettingsReader.h"
#include "server/locks/host_mutex.h"

struct CachedSettingsFile;

// Slots 2-9 through the derived reader's Lookup (10, 11). A found key never
// yields the default: atoi/atof of an unreadable value give 0.
class CSettingsReader : public ISettingsReader
{
public:
	float GetFloat(const std::u16string& key, float def) override;
	int GetInt(const std::u16string& key, int def) override;
	std::u16string GetString(const std::u16string& key) override;
	std::u16string GetString(const std::u16string& key, const std::u16string& def) override;
	float GetFloat(const std::string& key, float def) override;
	int GetInt(const std::string& key, int def) override;
	std::string GetString(const std::string& key) override;
	std::string GetString(const std::string& key, const std::string& def) override;

protected:
	// The narrow lookup of the file and memory readers: the key widened byte by
	// byte (WidenBytes), the wide lookup, the value's low bytes (NarrowBytes).
	bool LookupNarrowThroughWide(const std::string& key, std::string* value);
};

// The settings files that file readers have open, each parsed once while any
// reader of its name lives. Owned by the server object, which outlives the
// readers. Any thread (under its lock).
class SettingsFileCache
{
public:
	SettingsFileCache();
	~SettingsFileCache();
	SettingsFileCache(const SettingsFileCache&) = delete;
	SettingsFileCache& operator=(const SettingsFileCache&) = delete;

private:
	friend class CFileSettingsReader;
	HostMutex lock_;  // also guards the references of each record
	std::map<std::string, CachedSettingsFile*> files_ GUARDED_BY(lock_);
};

// A settings file, parsed once while any reader of its name lives (last
// duplicate key wins). Changes to the file are seen only by a reader made
// after every earlier reader of the name has been released. Lookups may run
// on many threads at once (under the record's lock); made and released on any
// thread (under the cache mutex).
class CFileSettingsReader : public CSettingsReader
{
public:
	// A missing or unreadable file gives a reader without keys. The cache must
	// outlive the reader.
	CFileSettingsReader(SettingsFileCache& cache, const std::string& fileName);
	~CFileSettingsReader() override;
	CFileSettingsReader(const CFileSettingsReader&) = delete;
	CFileSettingsReader& operator=(const CFileSettingsReader&) = delete;
	WENDRO_IOBJECT_RELEASE

	bool Lookup(const std::u16string& key, std::u16string* value) override;
	bool Lookup(const std::string& key, std::string* value) override;
	std::vector<std::u16string> GetKeys() override;

private:
	SettingsFileCache& cache_;
	CachedSettingsFile* record_;
};

// Settings text held in memory (first duplicate key wins). No lock: concurrent
// lookups are safe, construction and release belong to one thread.
class CMemorySettingsReader : public CSettingsReader
{
public:
	explicit CMemorySettingsReader(const std::string& text);
	WENDRO_IOBJECT_RELEASE

	bool Lookup(const std::u16string& key, std::u16string* value) override;
	bool Lookup(const std::string& key, std::string* value) override;
	std::vector<std::u16string> GetKeys() override;

private:
	std::map<std::u16string, std::u16string> entries_;
};
