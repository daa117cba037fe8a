#include "server/files/temp_files.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "common/string_util.h"
#include "server/files/file.h"
#include "server/interface/Types.h"
#include "server/logging/log_sink.h"
#include "server/text/random_source.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/temp_dir.h"

namespace
{

const char kPrefix[] = "zqm";
const char kSuffix[] = ".tmp";
const char kLockSuffix[] = ".lock";
const size_t kTagDigits = 16;

bool IsHexDigit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsTag(const std::string& name, size_t at)
{
	if (name.size() < at + kTagDigits)
		return false;
	for (size_t i = at; i < at + kTagDigits; ++i)
		if (!IsHexDigit(name[i]))
			return false;
	return true;
}

// The tag of a name of the exact temporary-file shape; false for any other.
bool TagOfTempName(const std::string& name, std::string* tag)
{
	const size_t prefix = sizeof(kPrefix) - 1;
	const size_t suffix = sizeof(kSuffix) - 1;
	// prefix, tag, '-', at least one counter digit, suffix
	if (name.size() < prefix + kTagDigits + 2 + suffix || name.compare(0, prefix, kPrefix) != 0 ||
		name.compare(name.size() - suffix, suffix, kSuffix) != 0 || name[prefix + kTagDigits] != '-')
		return false;
	for (size_t i = prefix; i < name.size() - suffix; ++i)
		if (i != prefix + kTagDigits && !IsHexDigit(name[i]))
			return false;
	// The counter is written without leading zeros.
	if (name[prefix + kTagDigits + 1] == '0' && name.size() - suffix != prefix + kTagDigits + 2)
		return false;
	*tag = name.substr(prefix, kTagDigits);
	return true;
}

// The tag of a lock file's name; false for any other.
bool TagOfLockName(const std::string& name, std::string* tag)
{
	const size_t prefix = sizeof(kPrefix) - 1;
	const size_t suffix = sizeof(kLockSuffix) - 1;
	if (name.size() != prefix + kTagDigits + suffix || name.compare(0, prefix, kPrefix) != 0 ||
		name.compare(prefix + kTagDigits, suffix, kLockSuffix) != 0 || !IsTag(name, prefix))
		return false;
	*tag = name.substr(prefix, kTagDigits);
	return true;
}

std::string LockFileName(const std::string& tag)
{
	return kPrefix + tag + kLockSuffix;
}

std::string Quoted(const std::u16string& text)
{
	return "\"" + WideToUtf8(text) + "\"";
}

}  // namespace

TempFileNames::TempFileNames(LogSink& log, RandomSource& random) : log_(log), tag_(Utf8ToWide(NewTempFileTag(random)))
{
}

TempFileNames::~TempFileNames()
{
	for (const std::pair<std::string, int>& locked : lockedFolders_)
		platform::CloseFile(locked.second);
}

std::u16string TempFileNames::NextCounterHex(const std::u16string& folder, bool swept)
{
	uint64_t value;
	{
		wendro::MutexLock hold(mutex_);
		// Before the first name in a folder: the lock that keeps a later
		// sweep off these files there. Without it (a folder that refuses the
		// lock file) the files are made all the same; a sweep keeps files it
		// finds no lock file for.
		const std::string path = WideToUtf8(folder);
		if (swept && std::none_of(lockedFolders_.begin(), lockedFolders_.end(),
						 [&path](const std::pair<std::string, int>& locked) { return locked.first == path; }))
		{
			const int lock = platform::HoldLockFile(path + LockFileName(WideToUtf8(tag_)));
			if (lock >= 0)
				lockedFolders_.emplace_back(path, lock);
		}
		value = ++counter_;
	}
	static const char kDigits[] = "0123456789abcdef";
	std::u16string hex;
	do
	{
		hex.insert(hex.begin(), static_cast<char16_t>(kDigits[value & 0xf]));
		value >>= 4;
	} while (value != 0);
	return hex;
}

bool TempFileNames::Create(File& file, const std::u16string& directory, bool retry, std::string* why)
{
	std::u16string folder;
	if (!directory.empty())
	{
		folder = directory;
		if (folder.back() != u'/')
			folder += u'/';
	}
	else
	{
		folder = Utf8ToWide(platform::TempDirectory());
	}

	std::u16string name;
	for (int attempt = 0; attempt < kTempNameTries; ++attempt)
	{
		name = folder + u"zqm" + tag_ + u"-" + NextCounterHex(folder, directory.empty()) + u".tmp";
		bool nameTaken = false;
		if (file.CreateNew(name, &nameTaken))
			return true;
		if (!nameTaken)
			break;
	}
	// Read at once: the log line may change it.
	const std::string reason = platform::LastErrorText();
	if (why != nullptr)
		*why = reason;
	if (!retry)
		return false;

	// Without a directory of its own there is nothing to create: the
	// system's folder is unusable, or descriptors ran out.
	if (directory.empty())
	{
		log_.Log("Creating temporary file at " + Quoted(name) + " failed: " + reason + ".", LL_WARNING);
		return false;
	}
	log_.Log("Creating temporary file at " + Quoted(name) + " failed: " + reason + ". Creating directory " +
		Quoted(directory) + "...", LL_WARNING);
	if (!platform::MakeDirectory(WideToUtf8(directory)))
	{
		const std::string mkdirReason = platform::LastErrorText();
		if (why != nullptr)
			*why = mkdirReason;
		log_.Log("Creating directory " + Quoted(directory) + " failed: " + mkdirReason + ".", LL_WARNING);
		return false;
	}
	return Create(file, directory, false, why);
}

std::string NewTempFileTag(RandomSource& random)
{
	char bytes[4];
	random.FillBytes(bytes, sizeof(bytes));
	return TempFileTagOf(static_cast<uint32_t>(platform::NowSeconds()), bytes);
}

std::string TempFileTagOf(uint32_t seconds, const char random[4])
{
	char bytes[8];
	for (int i = 0; i < 4; ++i)
		bytes[i] = static_cast<char>((seconds >> (8 * i)) & 0xff);
	for (int i = 0; i < 4; ++i)
		bytes[4 + i] = random[i];
	return BytesToHex(bytes, sizeof(bytes));
}

int TempFileNames::RemoveLeftovers(const std::string& folder)
{
	std::string dir = folder.empty() ? platform::TempDirectory() : folder;
	if (dir.back() != '/')
		dir += '/';
	std::vector<std::string> names;
	if (!platform::RegularFileNames(dir, &names))
		return 0;
	const std::string own = WideToUtf8(tag_);
	std::map<std::string, std::vector<std::string>> filesOf;  // by tag
	std::set<std::string> lockTags;
	std::string tag;
	for (const std::string& name : names)
	{
		if (TagOfTempName(name, &tag) && tag != own)
			filesOf[tag].push_back(name);
		else if (TagOfLockName(name, &tag) && tag != own)
			lockTags.insert(tag);
	}
	int removed = 0;
	for (const std::string& owner : lockTags)
	{
		const std::string lockPath = dir + LockFileName(owner);
		// Held while its files go, so that nothing takes the tag meanwhile.
		const int lock = platform::TakeFreeLockFile(lockPath);
		if (lock < 0)
			continue;
		for (const std::string& name : filesOf[owner])
		{
			if (platform::RemoveFile(dir + name))
				++removed;
		}
		platform::RemoveFile(lockPath);
		platform::CloseFile(lock);
	}
	if (removed > 0)
		log_.Log("Removed " + std::to_string(removed) + " temporary files of processes that no longer run from " +
			Quoted(Utf8ToWide(dir)), LL_INFO);
	return removed;
}
