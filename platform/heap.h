// How the C library's allocator treats large blocks. Safe from any thread.
#pragma once

#include <cstddef>

namespace platform
{
	// From now on every block of at least `bytes` is mapped on its own and
	// unmapped when freed, so that it goes back to the system at once. Without
	// this glibc raises that bound to the largest block freed so far and then
	// serves such blocks from per-thread heaps, which keep the memory after
	// one large body for the life of the thread. Later calls set it again.
	void MapLargeBlocksOnTheirOwn(size_t bytes);
}
