// The workers' turns at a readiness set: one of them at a time waits on it
// (the leader) and takes what one wait reports, a worker coming back from a
// turn takes the next report queued or, when none waits on the set, waits
// itself, and the others are parked. A parked worker is woken only for a
// backlog of reports, one at a time, and only while fewer workers serve than
// the process has processors, so that while the workers keep up a report
// costs no sleep and wake-up of a thread; the first parked one (the standby)
// looks every few milliseconds whether reports wait or the set has gone
// unwatched with no worker back meanwhile, and then takes them, so that a
// turn that lasts long holds up no other report for longer. The standby
// sleeps without a timed wake-up while no worker serves anything.
//
// Knows only the set and its keys: what a key stands for is the claimer's.
// Any thread; its lock is taken before the claimer's own (the claim runs
// under it) and is never held across the set's wait or a wake-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/annotated_mutex.h"
#include "platform/readiness_set.h"
#include "platform/thread_parker.h"

class FcgiTurns
{
public:
	// One worker, kept by its thread for all its turns.
	class Worker
	{
	public:
		Worker() = default;
		Worker(const Worker&) = delete;
		Worker& operator=(const Worker&) = delete;

	private:
		friend class FcgiTurns;
		platform::ThreadParker parker;
		bool woken = false;  // taken from the parked ones to serve a report (under the turns' lock)
	};

	// Takes a reported key for the worker: false when there is nothing to
	// serve for it now (the report is dropped). Runs under the turns' lock.
	using Claim = std::function<bool(uint64_t key, bool hungUp)>;
	// A wait on the set that failed, with its reason (see ReadinessSet::Wait);
	// called without the lock, from the worker that waited.
	using WaitFailed = std::function<void(const std::string& failure)>;

	// No more than `processors` workers are woken for a backlog. The set and
	// the callback outlive the turns.
	FcgiTurns(platform::ReadinessSet& readiness, int processors, WaitFailed waitFailed);
	FcgiTurns(const FcgiTurns&) = delete;
	FcgiTurns& operator=(const FcgiTurns&) = delete;

	// The worker's next report that `claim` took: its key. Waits on the set
	// when no worker does, else parks until woken. `served`: the worker comes
	// back from a turn.
	uint64_t Next(Worker& me, bool served, const Claim& claim) EXCLUDES(mutex_);
	// The key is reported again, behind what the set holds now.
	void ReportAgain(uint64_t key) EXCLUDES(mutex_);

	// Diagnostics and tests.
	size_t QueuedReports() EXCLUDES(mutex_);
	size_t ParkedWorkers() EXCLUDES(mutex_);

private:
	// A readiness report not served yet.
	struct Report
	{
		uint64_t key;
		bool hungUp;
	};

	// No worker waits on the set: waits on it up to timeoutMs (negative:
	// without end), the lock let go meanwhile, and queues what it reports.
	void Lead(int timeoutMs) REQUIRES(mutex_);
	// Sleeps until woken for a report, or, as the standby, until the set
	// wants a worker that nobody gives it; the lock is let go meanwhile.
	void Park(Worker& me) REQUIRES(mutex_);
	// Takes a parked worker to serve the reports waiting, for the caller to
	// wake once it let go of the lock; null when one is woken already (it
	// wakes the next) or none is parked.
	Worker* WakeOne() REQUIRES(mutex_);

	platform::ReadinessSet& readiness_;
	const int processors_;
	const WaitFailed waitFailed_;

	wendro::Mutex mutex_;
	// At most one worker waits on the set (the leader); the reports of one
	// wait that it does not serve itself queue here, and a parked worker is
	// woken for them.
	std::deque<Report> reports_ GUARDED_BY(mutex_);
	bool leading_ GUARDED_BY(mutex_) = false;             // a worker waits on the set
	std::vector<Worker*> parked_ GUARDED_BY(mutex_);      // in the order they parked
	bool waking_ GUARDED_BY(mutex_) = false;              // one parked is woken and not running yet
	// The parked worker that looks every few milliseconds whether the set
	// wants a worker (see kStandbyLookMs); asleep while nothing is served.
	Worker* standby_ GUARDED_BY(mutex_) = nullptr;
	bool standbyAsleep_ GUARDED_BY(mutex_) = false;
	int servingWorkers_ GUARDED_BY(mutex_) = 0;           // workers between a turn's start and end
	uint64_t turnsTaken_ GUARDED_BY(mutex_) = 0;          // counts the workers' returns for a turn
};
