// The process heap. Safe to call from any thread.
#pragma once

namespace platform
{
// Hands memory the allocator holds free back to the system (malloc_trim), so
// that the resident size falls after many objects were freed. Takes the
// allocator's locks for a while (tens of ms for a heap of 100 MB): for rare
// moments after large releases, not for every free.
void ReturnFreeHeapMemory();
}  // namespace platform
