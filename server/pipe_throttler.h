// PipeThrottler: IPipeThrottler with one-second windows
// (IServer::NewPipeThrottler). Shared by many pipes and threads: each call
// runs entirely under the throttler's lock, its sleep included, so callers
// that share one wait for one another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/interface/IPipeThrottler.h"

class IMutex;
class IServer;

class PipeThrottler : public IPipeThrottler
{
public:
	// limit in bytes per second, 0 for none. The server (its tick counter and
	// sleep) must outlive the throttler.
	PipeThrottler(IServer& server, size_t bytes_per_second);
	~PipeThrottler() override;
	PipeThrottler(const PipeThrottler&) = delete;
	PipeThrottler& operator=(const PipeThrottler&) = delete;
	WENDRO_IOBJECT_RELEASE

	// An elapsed time of 0 in a window counts as 10 ms; one call sleeps at most
	// 1000 ms unless the tick counter went back.
	bool CountBytes(size_t bytes, bool wait) override;
	void SetLimit(size_t bytes_per_second) override;

private:
	IServer& server_;
	IMutex* lock_;
	size_t limit_;           // lock_
	size_t counted_ = 0;     // lock_
	int64_t windowStart_ = 0;  // lock_
};
