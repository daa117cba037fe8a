// The ordered deadlines of the connections no thread holds, on the test
// clock: which keys come due as time passes, the slack an early entry keeps,
// and when the deadline thread has to be woken.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "server/web/fastcgi/fcgi_deadlines.h"
#include "tests/support/test_clock.h"

namespace
{
// The keys due now, in their order.
std::vector<uint64_t> Due(FcgiDeadlines& deadlines, std::map<uint64_t, FcgiDeadlines::Entry>& entries, int64_t now)
{
	std::vector<uint64_t> due;
	uint64_t key = 0;
	while (deadlines.PopDue(now, &key))
	{
		FcgiDeadlines::Taken(entries[key]);
		due.push_back(key);
	}
	return due;
}

TEST(FcgiDeadlines, KeysComeDueInTimeOrderAsTheClockMoves)
{
	test_support::TestClock clock;
	FcgiDeadlines deadlines;
	std::map<uint64_t, FcgiDeadlines::Entry> entries;
	const int64_t start = clock.NowMs();
	deadlines.Queue(1, entries[1], start + 100);
	deadlines.Queue(2, entries[2], start + 50);
	deadlines.Queue(3, entries[3], start + 200);
	deadlines.Queue(4, entries[4], start + 100);
	EXPECT_EQ(start + 50, deadlines.Earliest());
	// Advance by, then the keys due.
	const struct
	{
		int64_t advanceMs;
		std::vector<uint64_t> due;
	} steps[] = {{0, {}}, {49, {}}, {1, {2}}, {60, {1, 4}}, {89, {}}, {1, {3}}, {1000, {}}};
	for (const auto& step : steps)
	{
		clock.Advance(step.advanceMs);
		SCOPED_TRACE(clock.NowMs() - start);
		EXPECT_EQ(step.due, Due(deadlines, entries, clock.NowMs()));
	}
	EXPECT_EQ(INT64_MAX, deadlines.Earliest());
	for (const auto& entry : entries)
		EXPECT_FALSE(entry.second.Queued()) << entry.first;
}

// A connection given back keeps its entry while it comes at most the slack
// before the new deadline; a later or an earlier deadline moves it.
TEST(FcgiDeadlines, AnEntryAtMostTheSlackEarlyStays)
{
	test_support::TestClock clock;
	const int64_t at = clock.NowMs() + 1000;
	const struct
	{
		const char* name;
		int64_t deadline;
		bool moved;
	} cases[] = {
		{"same", at, false},
		{"slack later", at + FcgiDeadlines::kSlackMs, false},
		{"past the slack", at + FcgiDeadlines::kSlackMs + 1, true},
		{"earlier", at - 1, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		FcgiDeadlines deadlines;
		FcgiDeadlines::Entry entry;
		deadlines.Queue(5, entry, at);
		EXPECT_EQ(c.moved, deadlines.Place(5, entry, c.deadline));
		EXPECT_EQ(c.moved ? c.deadline : at, entry.at);
		EXPECT_EQ(entry.at, deadlines.Earliest());
		// One entry either way: it comes due once.
		uint64_t key = 0;
		ASSERT_TRUE(deadlines.PopDue(INT64_MAX - 1, &key));
		EXPECT_EQ(5u, key);
		EXPECT_FALSE(deadlines.PopDue(INT64_MAX - 1, &key));
	}
	// Without an entry, a give-back queues one.
	FcgiDeadlines deadlines;
	FcgiDeadlines::Entry entry;
	EXPECT_TRUE(deadlines.Place(6, entry, at));
	EXPECT_EQ(at, deadlines.Earliest());
}

TEST(FcgiDeadlines, RemovedEntriesNeverComeDue)
{
	test_support::TestClock clock;
	FcgiDeadlines deadlines;
	std::map<uint64_t, FcgiDeadlines::Entry> entries;
	deadlines.Queue(1, entries[1], clock.NowMs() + 10);
	deadlines.Queue(2, entries[2], clock.NowMs() + 20);
	deadlines.Remove(1, entries[1]);
	deadlines.Remove(1, entries[1]);  // no entry: nothing
	deadlines.Remove(3, entries[3]);
	EXPECT_FALSE(entries[1].Queued());
	clock.Advance(100);
	EXPECT_EQ(std::vector<uint64_t>{2}, Due(deadlines, entries, clock.NowMs()));
}

// The waiter is woken only for a time before the one it sleeps until.
TEST(FcgiDeadlines, TheWaiterIsWokenOnlyForAnEarlierTime)
{
	FcgiDeadlines deadlines;
	EXPECT_TRUE(deadlines.WakeBy(500));   // asleep without end
	EXPECT_FALSE(deadlines.WakeBy(600));  // wakes by 500 already
	EXPECT_FALSE(deadlines.WakeBy(500));
	EXPECT_TRUE(deadlines.WakeBy(400));
	deadlines.SleepsUntil(1000);
	EXPECT_TRUE(deadlines.WakeBy(900));
	deadlines.SleepsUntil(INT64_MAX);
	EXPECT_TRUE(deadlines.WakeBy(2000));
}
}  // namespace
