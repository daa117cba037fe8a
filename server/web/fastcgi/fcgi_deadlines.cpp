/*
 * Orders deadline entries in a set of (time, key) pairs, and each Entry keeps its own queued time
 * so that Remove can erase the exact pair. Place keeps an entry that is up to kSlackMs early, and
 * WakeBy only ever lowers the recorded wake time.
 */
#include "server/web/fastcgi/fcgi_deadlines.h"

void FcgiDeadlines::Queue(uint64_t key, Entry& entry, int64_t at)
{
	order_.insert({at, key});
	entry.at = at;
}

bool FcgiDeadlines::Place(uint64_t key, Entry& entry, int64_t deadline)
{
	// With the entry at 1000, a deadline of 1030 keeps it, while 1060 or 990 requeues it.
	if (entry.Queued() && entry.at <= deadline && deadline - entry.at <= kSlackMs)
		return false;  // the entry comes a little first; the deadline thread moves it on then
	Remove(key, entry);
	Queue(key, entry, deadline);
	return true;
}

void FcgiDeadlines::Remove(uint64_t key, Entry& entry)
{
	if (!entry.Queued())
		return;
	order_.erase({entry.at, key});
	entry.at = kNotQueued;
}

bool FcgiDeadlines::PopDue(int64_t now, uint64_t* key)
{
	if (order_.empty() || order_.begin()->first > now)
		return false;
	*key = order_.begin()->second;
	order_.erase(order_.begin());
	return true;
}

int64_t FcgiDeadlines::Earliest() const
{
	return order_.empty() ? INT64_MAX : order_.begin()->first;
}

bool FcgiDeadlines::WakeBy(int64_t at)
{
	if (at >= wakeAt_)
		return false;
	wakeAt_ = at;
	return true;
}
