// The texts of template files and of the files they include, kept while a file
// stays the same version, so a page made per request does not read and convert
// its files every time.
// A file whose identity (device, inode), modification time or size changed is
// read again, and so is one modified so recently that a second change could
// still carry the same time stamp. Bounded in entries and in the size of a
// kept text; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/annotated_mutex.h"
#include "platform/file_io.h"

class TemplateTextCache
{
public:
	static constexpr size_t kMaxEntries = 256;
	static constexpr size_t kMaxTextUnits = 512 * 1024;  // 1 MiB of UTF-16

	// The one every CTemplate reads through.
	static TemplateTextCache& Shared();

	// How a file is turned into text.
	enum class Kind
	{
		// A template's own file: the UTF-8 converted, the 13 characters
		// "Invalid UTF-8" when it is not valid UTF-8, empty when it cannot be
		// read.
		Page,
		// An included file, as ReadTextFileWide reads it; null (never kept)
		// when that fails.
		Include
	};

	std::shared_ptr<const std::u16string> TextOf(const std::string& file, Kind kind = Kind::Page) EXCLUDES(mutex_);

private:
	struct Entry
	{
		platform::FileStamp stamp;
		// The stamp was old enough, when the file was read, that a later
		// change shows in it.
		bool settled = false;
		std::shared_ptr<const std::u16string> text;
		std::atomic<uint64_t> lastUse{0};
	};

	using Entries = std::unordered_map<std::string, Entry>;

	// slot: 0 for pages, 1 for includes.
	void Keep(size_t slot, const std::string& file, const platform::FileStamp& stamp, bool settled,
		const std::shared_ptr<const std::u16string>& text) EXCLUDES(mutex_);

	wendro::SharedMutex mutex_;
	// By kind, as one file may be read both ways; together bounded by kMaxEntries.
	// Readers share the lock: an entry's lastUse is atomic for them.
	Entries entries_[2] GUARDED_BY(mutex_);
	std::atomic<uint64_t> uses_{0};
};
