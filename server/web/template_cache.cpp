#include "server/web/template_cache.h"

#include <chrono>
#include <mutex>

#include "common/string_util_server.h"

namespace
{
	// Longer than the coarsest time stamps of the file systems in use (FAT
	// keeps 2 s): a file modified less than this before it was read may change
	// again without a new stamp.
	constexpr int64_t kSettledNs = 3000000000LL;

	std::shared_ptr<const std::u16string> ReadText(const std::string& file)
	{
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

std::shared_ptr<const std::u16string> TemplateTextCache::TextOf(const std::string& file)
{
	platform::FileStamp stamp;
	if (!platform::StampOfPath(file, stamp))
		return ReadText(file);
	{
		std::shared_lock<std::shared_mutex> reading(mutex_);
		auto it = entries_.find(file);
		if (it != entries_.end() && it->second.settled && it->second.stamp == stamp)
		{
			it->second.lastUse.store(++uses_, std::memory_order_relaxed);
			return it->second.text;
		}
	}
	// The stamp is taken before the read: a change during the read leaves a
	// newer stamp on the file than the one kept, so the next call reads again.
	const bool settled = NowNs() - stamp.modifiedNs >= kSettledNs;
	std::shared_ptr<const std::u16string> text = ReadText(file);
	if (text->size() <= kMaxTextUnits)
		Keep(file, stamp, settled, text);
	return text;
}

void TemplateTextCache::Keep(const std::string& file, const platform::FileStamp& stamp, bool settled,
	const std::shared_ptr<const std::u16string>& text)
{
	std::unique_lock<std::shared_mutex> writing(mutex_);
	auto it = entries_.find(file);
	if (it == entries_.end())
	{
		if (entries_.size() >= kMaxEntries)
		{
			auto oldest = entries_.begin();
			for (auto candidate = entries_.begin(); candidate != entries_.end(); ++candidate)
			{
				if (candidate->second.lastUse.load(std::memory_order_relaxed) <
					oldest->second.lastUse.load(std::memory_order_relaxed))
					oldest = candidate;
			}
			entries_.erase(oldest);
		}
		it = entries_.try_emplace(file).first;
	}
	it->second.stamp = stamp;
	it->second.settled = settled;
	it->second.text = text;
	it->second.lastUse.store(++uses_, std::memory_order_relaxed);
}
