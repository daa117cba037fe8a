// The deadlines of the connections no thread holds, in time order, for the
// listener's deadline thread: which connection's time may be up next, and
// when that thread has to wake.
//
// An entry is never later than its connection's deadline, and may be a
// little earlier (at most kSlackMs): the requests of a kept connection then
// seldom reorder the entries. The entry of a connection stays while a thread
// holds it; the deadline thread moves an early one on when it comes due.
//
// Knows only keys and times; not thread safe: the listener guards it with
// its mutex.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

class FcgiDeadlines
{
public:
	// A thread that woke waits at least this long before it looks again, so
	// that deadlines renewed by busy connections do not keep it rescanning; a
	// connection may be closed this much late.
	static const int64_t kSlackMs = 50;

	// A connection's place in the order, kept by its owner beside the key.
	static const int64_t kNotQueued = INT64_MIN;
	struct Entry
	{
		int64_t at = kNotQueued;
		bool Queued() const { return at != kNotQueued; }
	};

	// The connection (whose entry is not queued) gets one at `at`.
	void Queue(uint64_t key, Entry& entry, int64_t at);
	// A connection given back with its deadline: its entry stays when it
	// comes at most the slack first, else it is queued at the deadline (then
	// true: the waiter may have to wake by it).
	bool Place(uint64_t key, Entry& entry, int64_t deadline);
	// Its entry goes (no-op without one).
	void Remove(uint64_t key, Entry& entry);
	// The key of the first entry due by now, taken out of the order; false
	// when none is due. Its owner then marks its entry not queued (Taken).
	bool PopDue(int64_t now, uint64_t* key);
	static void Taken(Entry& entry) { entry.at = kNotQueued; }
	// The first entry's time; INT64_MAX without any.
	int64_t Earliest() const;

	// The waiter's wake-up: true when it must be woken for `at`, because it
	// sleeps until later (it then wakes by `at`).
	bool WakeBy(int64_t at);
	// The waiter sleeps until `at` (INT64_MAX: until woken).
	void SleepsUntil(int64_t at) { wakeAt_ = at; }

private:
	std::set<std::pair<int64_t, uint64_t>> order_;
	int64_t wakeAt_ = INT64_MAX;
};
