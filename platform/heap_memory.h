// The process heap. Safe to call from any thread.
#pragma once

#include <cstddef>

namespace platform
{
// Hands memory the allocator holds free back to the system (malloc_trim), so
// that the resident size falls after many objects were freed. Takes the
// allocator's locks for a while (tens of ms for a heap of 100 MB): for rare
// moments after large releases, not for every free.
void ReturnFreeHeapMemory();

// From now on every block of at least `bytes` is mapped on its own and
// unmapped when freed, so that it goes back to the system at once. Without
// this glibc raises that bound to the largest block freed so far and then
// serves such blocks from per-thread heaps, which keep the memory after one
// large body for the life of the thread. Later calls set it again.
void MapLargeBlocksOnTheirOwn(size_t bytes);
}  // namespace platform
