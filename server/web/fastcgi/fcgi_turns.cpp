#include "server/web/fastcgi/fcgi_turns.h"

#include <algorithm>
#include <utility>

namespace
{
// Reports one wait of the leading worker takes; the ones it does not serve
// itself wait for the next free worker.
const size_t kReportsPerWait = 64;
// Reports waiting, besides the one a worker takes, for which a parked worker
// is woken: waking a sleeping thread costs more than serving a few hello-sized
// requests in a row (tens of microseconds on a virtual machine).
const size_t kBacklogToWake = 4;
// While workers serve and none waits on the set, the standby looks this often
// whether one came back; when none did, it waits on the set itself, so that
// actions that take long do not leave the reports of others unread.
const int64_t kStandbyLookMs = 2;
}  // namespace

FcgiTurns::FcgiTurns(platform::ReadinessSet& readiness, int processors, WaitFailed waitFailed)
	: readiness_(readiness), processors_(processors), waitFailed_(std::move(waitFailed))
{
}

uint64_t FcgiTurns::Next(Worker& me, bool served, const Claim& claim)
{
	Worker* wake = nullptr;
	Worker* wakeStandby = nullptr;
	uint64_t key = 0;
	{
		wendro::MutexLock lock(mutex_);
		if (served)
			--servingWorkers_;
		++turnsTaken_;
		for (;;)
		{
			if (!reports_.empty())
			{
				const Report report = reports_.front();
				reports_.pop_front();
				if (!claim(report.key, report.hungUp))
					continue;
				key = report.key;
				// The rest are for the next free worker. A parked one is woken
				// only for a backlog, one at a time (it wakes the next when the
				// backlog stays): a single report is served soon by a worker
				// coming back, or by the standby, and a worker that sleeps and
				// wakes for each report costs more than the report itself.
				// Nor is one woken while as many serve as the process has
				// processors: it would only take turns on them with the
				// others. Should those wait in long turns, the standby's
				// look takes the backlog.
				if (reports_.size() >= kBacklogToWake && wake == nullptr && servingWorkers_ + 1 < processors_)
					wake = WakeOne();
				if (++servingWorkers_ == 1 && standbyAsleep_)
				{
					standbyAsleep_ = false;
					wakeStandby = standby_;
				}
				break;
			}
			if (!leading_)
				Lead(-1);
			else
				Park(me);
		}
	}
	if (wake != nullptr)
		wake->parker.Unpark();
	if (wakeStandby != nullptr && wakeStandby != wake)
		wakeStandby->parker.Unpark();
	return key;
}

void FcgiTurns::Lead(int timeoutMs)
{
	leading_ = true;
	mutex_.Unlock();
	uint64_t keys[kReportsPerWait];
	bool hungUp[kReportsPerWait];
	std::string failure;
	const int ready = readiness_.Wait(keys, kReportsPerWait, timeoutMs, &failure, hungUp);
	if (ready < 0)
		waitFailed_(failure);
	mutex_.Lock();
	leading_ = false;
	for (int i = 0; i < ready; ++i)
		reports_.push_back({keys[i], hungUp[i]});
}

FcgiTurns::Worker* FcgiTurns::WakeOne()
{
	if (waking_ || parked_.empty())
		return nullptr;
	// The one parked last, whose memory is the likeliest still in cache.
	Worker* w = parked_.back();
	parked_.pop_back();
	w->woken = true;
	waking_ = true;
	if (w == standby_)
	{
		// The next one to park stands by, and looks from the start.
		standby_ = nullptr;
		standbyAsleep_ = false;
	}
	return w;
}

void FcgiTurns::Park(Worker& me)
{
	me.woken = false;
	parked_.push_back(&me);
	if (standby_ == nullptr)
		standby_ = &me;
	uint64_t seen = turnsTaken_;
	for (;;)
	{
		const bool timed = standby_ == &me && !standbyAsleep_;
		mutex_.Unlock();
		if (timed)
			me.parker.ParkFor(kStandbyLookMs);
		else
			me.parker.Park();
		mutex_.Lock();
		if (me.woken)
		{
			waking_ = false;
			return;
		}
		if (standby_ != &me)
			continue;  // a stray wake
		// The standby's look: a report waiting, or no worker on the set and
		// none came back since the last look.
		const bool stalled = !leading_ && turnsTaken_ == seen;
		if (!reports_.empty() || stalled)
		{
			parked_.erase(std::find(parked_.begin(), parked_.end(), &me));
			standby_ = nullptr;
			// Another parked one stands by in its place.
			if (!parked_.empty())
			{
				standby_ = parked_.front();
				Worker* next = standby_;
				mutex_.Unlock();
				next->parker.Unpark();
				mutex_.Lock();
			}
			return;
		}
		// Nothing is served and one waits on the set: the standby sleeps until
		// a worker takes a report again.
		if (leading_ && servingWorkers_ == 0 && turnsTaken_ == seen)
			standbyAsleep_ = true;
		seen = turnsTaken_;
	}
}

void FcgiTurns::ReportAgain(uint64_t key)
{
	Worker* wake = nullptr;
	{
		wendro::MutexLock lock(mutex_);
		// What the set holds for others is taken first, so that they come
		// before this one even when no worker waits on the set now.
		if (!leading_)
			Lead(0);
		reports_.push_back({key, false});
		wake = WakeOne();
	}
	if (wake != nullptr)
		wake->parker.Unpark();
}

size_t FcgiTurns::QueuedReports()
{
	wendro::MutexLock lock(mutex_);
	return reports_.size();
}

size_t FcgiTurns::ParkedWorkers()
{
	wendro::MutexLock lock(mutex_);
	return parked_.size();
}
