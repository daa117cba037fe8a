/*
 * Answers settings lookups from parsed key/value maps. File readers share one parsed map per file
 * name through a reference-counted cache, while memory readers own theirs. The typed getters of
 * the base class all go through Lookup and fall back to the default, or an empty string, when the
 * key is absent. Narrow lookups are widened, looked up in the wide map and narrowed back. A file
 * is parsed with later duplicate keys winning, a memory text with earlier ones winning.
 */
#include "server/settings/settings_reader.h"

#include <cstdlib>

#include "common/settings_text.h"
#include "common/string_util_server.h"

// One parsed settings file, shared by every CFileSettingsReader of its name.
struct CachedSettingsFile
{
	HostMutex lock;
	std::map<std::u16string, std::u16string> entries GUARDED_BY(lock);
	int references = 1;    // the settings cache's lock (SettingsFileCache::lock_)
	std::string fileName;  // the cache key, as given
};

// ---- CSettingsReader -------------------------------------------------------

float CSettingsReader::GetFloat(const std::u16string& key, float def)
{
	std::u16string value;
	if (!Lookup(key, &value))
		return def;
	// atof parses a leading number: "3.5x" gives 3.5, and a present but non-numeric value such as
	// "abc" gives 0, not def.
	return static_cast<float>(atof(NarrowBytes(value).c_str()));
}

int CSettingsReader::GetInt(const std::u16string& key, int def)
{
	std::u16string value;
	if (!Lookup(key, &value))
		return def;
	// Same as GetFloat: "12abc" gives 12, and "abc" gives 0 rather than def.
	return atoi(NarrowBytes(value).c_str());
}

// An absent key and a key with an empty value both return an empty string; use the overload with a
// default to tell them apart.
std::u16string CSettingsReader::GetString(const std::u16string& key)
{
	std::u16string value;
	if (!Lookup(key, &value))
		return std::u16string();
	return value;
}

std::u16string CSettingsReader::GetString(const std::u16string& key, const std::u16string& def)
{
	std::u16string value;
	if (!Lookup(key, &value))
		return def;
	return value;
}

float CSettingsReader::GetFloat(const std::string& key, float def)
{
	std::string value;
	if (!Lookup(key, &value))
		return def;
	return static_cast<float>(atof(value.c_str()));
}

int CSettingsReader::GetInt(const std::string& key, int def)
{
	std::string value;
	if (!Lookup(key, &value))
		return def;
	return atoi(value.c_str());
}

std::string CSettingsReader::GetString(const std::string& key)
{
	std::string value;
	if (!Lookup(key, &value))
		return std::string();
	return value;
}

std::string CSettingsReader::GetString(const std::string& key, const std::string& def)
{
	std::string value;
	if (!Lookup(key, &value))
		return def;
	return value;
}

// The narrow key is widened with WidenBytes and looked up through the wide Lookup, and the result
// is narrowed back; *value is left untouched when the key is absent.
bool CSettingsReader::LookupNarrowThroughWide(const std::string& key, std::string* value)
{
	std::u16string wide;
	if (!Lookup(WidenBytes(key), &wide))
		return false;
	*value = NarrowBytes(wide);
	return true;
}

// ---- CFileSettingsReader ---------------------------------------------------

SettingsFileCache::SettingsFileCache() = default;

SettingsFileCache::~SettingsFileCache() = default;

CFileSettingsReader::CFileSettingsReader(SettingsFileCache& cache, const std::string& fileName)
	: cache_(cache), record_(nullptr)
{
	{
		// The find and the reference increment happen under the cache lock, the same lock the
		// destructor decrements under, so a record cannot be deleted between being found and being
		// counted.
		HostLock guard(cache.lock_);
		auto found = cache.files_.find(fileName);
		if (found != cache.files_.end())
		{
			record_ = found->second;
			++record_->references;
			return;
		}
	}

	// Read without the cache mutex: other files stay available meanwhile.
	CachedSettingsFile* record = new CachedSettingsFile;
	// The new record starts at one reference, which belongs to this reader.
	record->entries = ParseSettingsText(ReadWholeFile(fileName), SettingsDuplicate::LastWins);
	record->fileName = fileName;
	record_ = record;

	HostLock guard(cache.lock_);
	// When another reader cached the name meanwhile, that record stays and
	// this one serves only this reader.
	cache.files_.emplace(fileName, record);
}

CFileSettingsReader::~CFileSettingsReader()
{
	HostLock guard(cache_.lock_);
	// The count drops under the cache lock, so no constructor can pick up this record between the
	// last release and the delete.
	if (--record_->references > 0)
		return;
	// Only this record's own entry goes: a record that lost the race above
	// must not take the shared record of its name out of the cache.
	auto found = cache_.files_.find(record_->fileName);
	if (found != cache_.files_.end() && found->second == record_)
		cache_.files_.erase(found);
	delete record_;
}

bool CFileSettingsReader::Lookup(const std::u16string& key, std::u16string* value)
{
	// The record's own lock is held while the value is copied out, since the entries are shared by
	// every reader of this file.
	HostLock guard(record_->lock);
	auto found = record_->entries.find(key);
	if (found == record_->entries.end())
		return false;
	*value = found->second;
	return true;
}

bool CFileSettingsReader::Lookup(const std::string& key, std::string* value)
{
	return LookupNarrowThroughWide(key, value);
}

std::vector<std::u16string> CFileSettingsReader::GetKeys()
{
	HostLock guard(record_->lock);
	std::vector<std::u16string> keys;
	// Keys come out in the map's sorted order, not in file order.
	keys.reserve(record_->entries.size());
	for (const auto& entry : record_->entries)
		keys.push_back(entry.first);
	return keys;
}

// ---- CMemorySettingsReader -------------------------------------------------

CMemorySettingsReader::CMemorySettingsReader(const std::string& text)
	: entries_(ParseSettingsText(text, SettingsDuplicate::FirstWins))
{
}

// Takes no lock: entries_ is only written by the constructor.
bool CMemorySettingsReader::Lookup(const std::u16string& key, std::u16string* value)
{
	auto found = entries_.find(key);
	if (found == entries_.end())
		return false;
	*value = found->second;
	return true;
}

bool CMemorySettingsReader::Lookup(const std::string& key, std::string* value)
{
	return LookupNarrowThroughWide(key, value);
}

std::vector<std::u16string> CMemorySettingsReader::GetKeys()
{
	std::vector<std::u16string> keys;
	keys.reserve(entries_.size());
	for (const auto& entry : entries_)
		keys.push_back(entry.first);
	return keys;
}
