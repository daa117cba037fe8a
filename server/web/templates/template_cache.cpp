#include "server/web/templates/template_cache.h"

#include <chrono>

#include "common/string_util_server.h"

namespace
{
	// Longer than the coarsest time stamps of the file systems in use (FAT
	// keeps 2 s): a file modified less than this before it was read may change
	// again without a new stamp.
	constexpr int64_t kSettledNs = 3000000000LL;

	std::shared_ptr<const std::u16string> ReadText(const std::string& file, TemplateTextCache::Kind kind)
	{
		if (kind == TemplateTextCache::Kind::Include)
		{
			try
			{
				return std::make_shared<const std::u16string>(ReadTextFileWide(file));
			}
			catch (const std::exception&)
			{
				return nullptr;
			}
		}
		try
		{
			// A leading byte-order mark stays as U+FEFF at position 0.
			return std::make_shared<const std::u16string>(Utf8ToWideOrThrow(ReadWholeFile(file)));
		}
		catch (const std::exception&)
		{
			return std::make_shared<const std::u16string>(u"Invalid UTF-8");
		}
	}

	int64_t NowNs()
	{
		return std::chrono::duration_cast<std::chrono::nanoseconds>(
			std::chrono::system_clock::now().time_since_epoch()).count();
	}
}

TemplateTextCache& TemplateTextCache::Shared()
{
	static TemplateTextCache* cache = new TemplateTextCache();  // lives to the process end
	return *cache;
}

std::shared_ptr<const std::u16string> TemplateTextCache::TextOf(const std::string& file, Kind kind)
{
	platform::FileStamp stamp;
	if (!platform::StampOfPath(file, stamp))
		return ReadText(file, kind);
	const size_t slot = kind == Kind::Page ? 0 : 1;
	{
		wendro::ReaderMutexLock reading(mutex_);
		Entries& entries = entries_[slot];
		auto it = entries.find(file);
		if (it != entries.end() && it->second.settled && it->second.stamp == stamp)
		{
			it->second.lastUse.store(++uses_, std::memory_order_relaxed);
			return it->second.text;
		}
	}
	// The stamp is taken before the read: a change during the read leaves a
	// newer stamp on the file than the one kept, so the next call reads again.
	const bool settled = NowNs() - stamp.modifiedNs >= kSettledNs;
	std::shared_ptr<const std::u16string> text = ReadText(file, kind);
	if (text != nullptr && text->size() <= kMaxTextUnits)
		Keep(slot, file, stamp, settled, text);
	return text;
}

void TemplateTextCache::Keep(size_t slot, const std::string& file, const platform::FileStamp& stamp,
	bool settled, const std::shared_ptr<const std::u16string>& text)
{
	wendro::WriterMutexLock writing(mutex_);
	Entries& entries = entries_[slot];
	auto it = entries.find(file);
	if (it == entries.end())
	{
		if (entries_[0].size() + entries_[1].size() >= kMaxEntries)
		{
			// The least recently used of either kind makes room.
			Entries* from = nullptr;
			Entries::iterator oldest;
			for (Entries& some : entries_)
			{
				for (auto candidate = some.begin(); candidate != some.end(); ++candidate)
				{
					if (from == nullptr || candidate->second.lastUse.load(std::memory_order_relaxed) <
						oldest->second.lastUse.load(std::memory_order_relaxed))
					{
						from = &some;
						oldest = candidate;
					}
				}
			}
			from->erase(oldest);
		}
		it = entries.try_emplace(file).first;
	}
	it->second.stamp = stamp;
	it->second.settled = settled;
	it->second.text = text;
	it->second.lastUse.store(++uses_, std::memory_order_relaxed);
}
