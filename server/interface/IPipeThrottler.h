#pragma once

#include <cstddef>

#include "IObject.h"

// Holds traffic to a byte rate over one-second windows. Made by
// IServer::NewPipeThrottler; release with IObject::Release, after every pipe
// that uses it (pipes keep only a pointer). May be shared by many threads:
// each call runs entirely under the throttler's lock, its sleep included.
class IPipeThrottler : public IObject
{
public:
	// Counts bytes against the limit. True while within it; false when over it,
	// after sleeping (at most about a second) first when wait is true.
	// Pass (0, false) to ask whether one may move data now.
	virtual bool CountBytes(size_t bytes, bool wait) = 0;   // 2
	// Bytes per second; 0 removes the limit. The current window is kept.
	virtual void SetLimit(size_t bytes_per_second) = 0;     // 3
};
