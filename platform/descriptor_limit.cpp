/*
 * Reads and raises the RLIMIT_NOFILE soft limit, reporting an unlimited soft limit as a finite
 * number so callers always get a plain long.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace platform
{
namespace
{
// RLIM_INFINITY is reported as 1 << 30, which is 1073741824.
long SoftLimit(const rlimit& limit)
{
	return limit.rlim_cur == RLIM_INFINITY ? static_cast<long>(1) << 30 : static_cast<long>(limit.rlim_cur);
}
}  // namespace

long DescriptorLimit()
{
	rlimit limit{};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return -1;
	return SoftLimit(limit);
}

long RaiseDescriptorLimitToHard()
{
	rlimit limit{};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return -1;
	// If setrlimit fails, the unchanged limit is returned, so the result is always the limit
	// actually in force.
	if (limit.rlim_cur != limit.rlim_max)
	{
		rlimit raised = limit;
		raised.rlim_cur = limit.rlim_max;
		if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
			limit = raised;
	}
	return SoftLimit(limit);
}
}  // namespace platform
