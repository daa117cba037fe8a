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

class IMutex;

class PipeThrottler : public IPipeThrottler
{
public:
	// limit in bytes per second, 0 for none. The clock must outlive the
	// throttler.
	explicit PipeThrottler(size_t bytes_per_second, platform::Clock& clock = platform::SystemClock());
	~PipeThrottler() override;
	PipeThrottler(const PipeThrottler&) = delete;
	PipeThrottler& operator=(const PipeThrottler&) = delete;
	WENDRO_IOBJECT_RELEASE

	// An elapsed time of 0 in a window counts as 10 ms; one call sleeps at most
	// 1000 ms unless the tick counter went back.
	bool CountBytes(size_t bytes, bool wait) override;
	void SetLimit(size_t bytes_per_second) override;

private:
	// Sleeps until ms have passed on the clock (real sleeps of the clock's
	// real-time steps).
	void Sleep(int64_t ms);

	platform::Clock& clock_;
	IMutex* lock_;
	size_t limit_;           // lock_
	size_t counted_ = 0;     // lock_
	int64_t windowStart_ = 0;  // lock_
};
