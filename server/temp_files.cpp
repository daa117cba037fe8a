#include "server/temp_files.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/string_util.h"
#include "server/file.h"
#include "server/interface/IMutex.h"
#include "server/interface/IServer.h"
#include "server/interface/ScopedLockGuard.h"
#include "platform/file_io.h"
#include "platform/process_info.h"
#include "platform/temp_dir.h"

namespace
{

// Written once (under the once flag) before any name is made; then only read.
std::once_flag g_tagOnce;
IMutex* g_counterLock = nullptr;  // never released
std::u16string g_tag;
uint64_t g_counter = 0;           // g_counterLock

const char kPrefix[] = "zqm";
const char kSuffix[] = ".tmp";
const size_t kTagDigits = 16;

void MakeTag(IServer& server)
{
	g_counterLock = server.NewMutex();
	const int pid = platform::CurrentProcessId();
	uint64_t started = 0;
	if (!platform::ProcessStartTicks(pid, &started))
	{
		// Without /proc the start time is unknown: random bits keep the names
		// apart; a sweep that cannot read start times either goes by the
		// process id alone.
		uint32_t random = 0;
		server.RandomBytes(reinterpret_cast<char*>(&random), sizeof(random));
		started = random;
	}
	g_tag = Utf8ToWide(TempFileTagOf(static_cast<uint32_t>(pid), started));
}

bool IsHexDigit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

uint64_t HexValue(const std::string& digits)
{
	uint64_t value = 0;
	for (char c : digits)
		value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
	return value;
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

// Only a process that certainly no longer runs: one whose id is free, or
// taken by a process started at another time.
bool ProcessIsGone(const std::string& tag)
{
	const uint64_t pid = HexValue(tag.substr(0, 8));
	const uint64_t started = HexValue(tag.substr(8, 8));
	if (pid == 0 || pid > 0x7fffffff)
		return false;
	uint64_t ticks = 0;
	if (platform::ProcessStartTicks(static_cast<int>(pid), &ticks))
		return (ticks & 0xffffffffu) != started;
	return !platform::ProcessExists(static_cast<int>(pid));
}

std::u16string NextCounterHex()
{
	uint64_t value;
	{
		ScopedLockGuard guard(g_counterLock->LockScoped());
		value = ++g_counter;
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

std::string Quoted(const std::u16string& text)
{
	return "\"" + WideToUtf8(text) + "\"";
}

}  // namespace

void InitTempFileTag(IServer& server)
{
	std::call_once(g_tagOnce, [&server] { MakeTag(server); });
}

std::u16string TempFileTag()
{
	return g_tag;
}

bool CreateUniqueTempFile(IServer& server, File& file, const std::u16string& directory, bool retry,
	std::string* why)
{
	InitTempFileTag(server);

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

	std::u16string name = folder + u"zqm" + g_tag + u"-" + NextCounterHex() + u".tmp";
	if (file.CreateNew(name))
		return true;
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
		server.Log("Creating temporary file at " + Quoted(name) + " failed: " + reason + ".", LL_WARNING);
		return false;
	}
	server.Log("Creating temporary file at " + Quoted(name) + " failed: " + reason + ". Creating directory " +
		Quoted(directory) + "...", LL_WARNING);
	if (!platform::MakeDirectory(WideToUtf8(directory)))
	{
		const std::string mkdirReason = platform::LastErrorText();
		if (why != nullptr)
			*why = mkdirReason;
		server.Log("Creating directory " + Quoted(directory) + " failed: " + mkdirReason + ".", LL_WARNING);
		return false;
	}
	return CreateUniqueTempFile(server, file, directory, false, why);
}

std::string TempFileTagOf(uint32_t pid, uint64_t startTicks)
{
	static const char kDigits[] = "0123456789abcdef";
	const uint64_t value = (static_cast<uint64_t>(pid) << 32) | (startTicks & 0xffffffffu);
	std::string tag(kTagDigits, '0');
	for (size_t i = 0; i < kTagDigits; ++i)
		tag[kTagDigits - 1 - i] = kDigits[(value >> (4 * i)) & 0xf];
	return tag;
}

int RemoveLeftoverTempFiles(IServer& server, const std::string& folder)
{
	std::string dir = folder.empty() ? platform::TempDirectory() : folder;
	if (dir.back() != '/')
		dir += '/';
	std::vector<std::string> names;
	if (!platform::RegularFileNames(dir, &names))
		return 0;
	const std::string own = WideToUtf8(g_tag);
	int removed = 0;
	std::string tag;
	for (const std::string& name : names)
	{
		if (!TagOfTempName(name, &tag) || tag == own || !ProcessIsGone(tag))
			continue;
		if (platform::RemoveFile(dir + name))
			++removed;
	}
	if (removed > 0)
		server.Log("Removed " + std::to_string(removed) + " temporary files of processes that no longer run from " +
			Quoted(Utf8ToWide(dir)), LL_INFO);
	return removed;
}
