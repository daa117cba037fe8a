// PipeThrottler: IPipeThrottler with one-second windows
// (IServer::NewPipeThrottler). Shared by many pipes and threads: each call
// runs entirely under the throttler's lock, its sleep included, so callers
// that share one wait for one another. Windows and sleeps run on the clock the
// throttler is handed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "server/interface/IPipeThrottler.h"
#include "server/locks/host_mutex.h"

class PipeThrottler : public IPipeThrottler
{
public:
	// limit in bytes per second, 0 for none. The clock must outlive the
	// throttler.
	PipeThrottler(size_t bytes_per_second, platform::Clock& clock);
	~PipeThrottler() override;
	PipeThrottler(const PipeThrottler&) = delete;
	PipeThrottler& operator=(const PipeThrottler&) = delete;
	WENDRO_IOBJECT_RELEASE

	// An elapsed time of 0 in a window counts as 10 ms; one call sleeps at most
	// 1000 ms unless the tick counter went back.
	bool CountBytes(size_t bytes, bool wait) override EXCLUDES(lock_);
	void SetLimit(size_t bytes_per_second) override EXCLUDES(lock_);

private:
	platform::Clock& clock_;
	HostMutex lock_;
	size_t limit_ GUARDED_BY(lock_);
	size_t counted_ GUARDED_BY(lock_) = 0;
	int64_t windowStart_ GUARDED_BY(lock_) = 0;
};
