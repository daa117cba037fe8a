#include "platform/heap_memory.h"

#include <climits>
#include <malloc.h>

namespace platform
{
void ReturnFreeHeapMemory()
{
	::malloc_trim(0);
}

void MapLargeBlocksOnTheirOwn(size_t bytes)
{
#if defined(__GLIBC__)
	// Setting either bound by hand turns off glibc's moving of both.
	const int threshold = static_cast<int>(bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : bytes);
	::mallopt(M_MMAP_THRESHOLD, threshold);
	::mallopt(M_TRIM_THRESHOLD, threshold);
#else
	(void)bytes;
#endif
}
}  // namespace platform
