#include "server/temp_files.h"

#include <cstdint>
#include <mutex>

#include "common/string_util.h"
#include "server/file.h"
#include "server/interface/IMutex.h"
#include "server/interface/IServer.h"
#include "server/interface/ScopedLockGuard.h"
#include "platform/file_io.h"
#include "platform/temp_dir.h"

namespace
{

// Written once (under the once flag) before any name is made; then only read.
std::once_flag g_tagOnce;
IMutex* g_counterLock = nullptr;  // never released
std::u16string g_tag;
uint64_t g_counter = 0;           // g_counterLock

void MakeTag(IServer& server)
{
	g_counterLock = server.NewMutex();
	uint32_t now = static_cast<uint32_t>(server.NowSeconds());
	char bytes[8];
	for (int i = 0; i < 4; ++i)
		bytes[i] = static_cast<char>((now >> (8 * i)) & 0xff);
	server.RandomBytes(bytes + 4, 4);
	g_tag = WidenBytes(BytesToHex(bytes, sizeof(bytes)));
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

bool CreateUniqueTempFile(IServer& server, File& file, const std::u16string& directory, bool retry)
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
	if (!retry)
		return false;

	server.Log("Creating temporary file at " + Quoted(name) + " failed. Creating directory " +
		Quoted(directory) + "...", LL_WARNING);
	if (!platform::MakeDirectory(WideToUtf8(directory)))
	{
		server.Log("Creating directory " + Quoted(directory) + " failed.", LL_WARNING);
		return false;
	}
	return CreateUniqueTempFile(server, file, directory, false);
}
