#include "platform/heap_memory.h"

#include <malloc.h>

namespace platform
{
void ReturnFreeHeapMemory()
{
	::malloc_trim(0);
}
}  // namespace platform
