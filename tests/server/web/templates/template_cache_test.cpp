// Template files read through the shared text cache: every way a file can
// change between two templates made from it gives the new text, also while
// other threads make templates of the same files.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "server/web/templates/template.h"
#include "server/web/templates/template_cache.h"

namespace
{
	using Clock = std::filesystem::file_time_type::clock;

	std::string PageOf(const std::string& file) { return CTemplate(file, nullptr).Render(); }

	// Deployed a while ago: old enough for the cache to keep its text.
	void Age(const std::string& file, std::chrono::seconds age)
	{
		std::filesystem::last_write_time(file, Clock::now() - age);
	}

	struct Change
	{
		const char* what;
		// Turns the file (holding "first\n", aged an hour) into one holding
		// "again\n" or "second one\n".
		void (*apply)(const TempFolder& folder, const std::string& file);
		const char* page;
	};

	const Change kChanges[] = {
		{"rewritten in place, same size, a newer time",
			[](const TempFolder&, const std::string& file) {
				const auto stamp = std::filesystem::last_write_time(file);
				std::ofstream(file, std::ios::binary | std::ios::trunc) << "again\n";
				std::filesystem::last_write_time(file, stamp + std::chrono::seconds(1));
			},
			"again\r\n"},
		{"replaced by another file, same size, the same time",
			[](const TempFolder& folder, const std::string& file) {
				const auto stamp = std::filesystem::last_write_time(file);
				const std::string other = folder.Write("other.tpl", "again\n");
				std::filesystem::last_write_time(other, stamp);
				std::filesystem::rename(other, file);
			},
			"again\r\n"},
		{"grown in place, the same time",
			[](const TempFolder&, const std::string& file) {
				const auto stamp = std::filesystem::last_write_time(file);
				std::ofstream(file, std::ios::binary | std::ios::trunc) << "second one\n";
				std::filesystem::last_write_time(file, stamp);
			},
			"second one\r\n"},
	};
}

TEST(TemplateCache, AChangedFileIsReadAgain)
{
	for (const Change& change : kChanges)
	{
		SCOPED_TRACE(change.what);
		TempFolder folder;
		const std::string file = folder.Write("page.tpl", "first\n");
		Age(file, std::chrono::hours(1));
		ASSERT_EQ(PageOf(file), "first\r\n");
		ASSERT_EQ(PageOf(file), "first\r\n");
		change.apply(folder, file);
		EXPECT_EQ(PageOf(file), change.page);
	}
}

// The same changes to an included file: the page including it shows the new
// text (compared with the page made from a fresh copy of both files).
TEST(TemplateCache, AChangedIncludeIsReadAgain)
{
	const auto pageIncluding = [](const TempFolder& folder, const std::string& text) {
		const std::string include = folder.Write("part.inc", text);
		Age(include, std::chrono::hours(1));
		const std::string page = folder.Write("page.tpl", "top\n#include \"part.inc\"\nend\n");
		Age(page, std::chrono::hours(1));
		return page;
	};
	for (const Change& change : kChanges)
	{
		SCOPED_TRACE(change.what);
		TempFolder folder;
		const std::string page = pageIncluding(folder, "first\n");
		const std::string first = PageOf(page);
		ASSERT_NE(first.find("first"), std::string::npos) << first;
		ASSERT_EQ(PageOf(page), first);
		change.apply(folder, folder.File("part.inc"));
		TempFolder fresh;
		const std::string expected = PageOf(pageIncluding(fresh, change.page == std::string("again\r\n") ? "again\n" : "second one\n"));
		EXPECT_EQ(PageOf(page), expected);
	}
}

// A file just written is not kept: it may be written again within the same
// time stamp (as an editor saving twice or a copy in place does, on a file
// system with coarse stamps), which the second write here makes sure of.
TEST(TemplateCache, AFileWrittenTwiceWithinOneTimeStampGivesTheSecondText)
{
	TempFolder folder;
	const std::string file = folder.Write("page.tpl", "one\n");
	const auto stamp = std::filesystem::last_write_time(file);
	ASSERT_EQ(PageOf(file), "one\r\n");
	ASSERT_EQ(PageOf(file), "one\r\n");
	folder.Write("page.tpl", "two\n");
	std::filesystem::last_write_time(file, stamp);
	EXPECT_EQ(PageOf(file), "two\r\n");
}

TEST(TemplateCache, AFileThatWentAwayIsAnEmptyPageAndInvalidUtf8StaysInvalid)
{
	TempFolder folder;
	const std::string file = folder.Write("page.tpl", "here\n");
	Age(file, std::chrono::hours(1));
	ASSERT_EQ(PageOf(file), "here\r\n");
	std::filesystem::remove(file);
	EXPECT_EQ(PageOf(file), "");

	const std::string bad = folder.Write("bad.tpl", "\xC3(\n");
	Age(bad, std::chrono::hours(1));
	EXPECT_EQ(PageOf(bad), "Invalid UTF-8");
	EXPECT_EQ(PageOf(bad), "Invalid UTF-8");
}

// More files than the cache keeps, each made twice in turn: every page is its
// own file's.
TEST(TemplateCache, MoreFilesThanItKeepsEachGiveTheirOwnPage)
{
	TempFolder folder;
	const int files = static_cast<int>(TemplateTextCache::kMaxEntries) + 40;
	std::vector<std::string> names;
	for (int i = 0; i < files; ++i)
	{
		names.push_back(folder.Write("p" + std::to_string(i) + ".tpl", "page " + std::to_string(i) + "\n"));
		Age(names.back(), std::chrono::hours(1));
	}
	for (int round = 0; round < 2; ++round)
	{
		for (int i = 0; i < files; ++i)
			ASSERT_EQ(PageOf(names[i]), "page " + std::to_string(i) + "\r\n") << "round " << round;
	}
}

// Worker threads make pages of the same templates while one of them is
// replaced again and again (each version a new file renamed over it): every
// page is one whole version, and after the last replacement the last version.
TEST(TemplateCache, ThreadsMakingPagesWhileAFileIsReplacedSeeWholeVersions)
{
	TempFolder folder;
	const std::string steady = folder.Write("steady.tpl", "steady\n");
	Age(steady, std::chrono::hours(1));
	const std::string moving = folder.Write("moving.tpl", "version 0\n");
	Age(moving, std::chrono::hours(1));
	std::atomic<bool> stop{false};
	std::atomic<int> wrong{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < 4; ++t)
	{
		workers.emplace_back([&] {
			while (!stop.load())
			{
				if (PageOf(steady) != "steady\r\n")
					++wrong;
				const std::string page = PageOf(moving);
				if (page.rfind("version ", 0) != 0 || page.size() < 11 || page.compare(page.size() - 2, 2, "\r\n") != 0)
					++wrong;
			}
		});
	}
	for (int v = 1; v <= 50; ++v)
	{
		const std::string next = folder.Write("next.tpl", "version " + std::to_string(v) + "\n");
		Age(next, std::chrono::hours(1) - std::chrono::seconds(v));
		std::filesystem::rename(next, moving);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	stop.store(true);
	for (auto& worker : workers)
		worker.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(PageOf(moving), "version 50\r\n");
}
