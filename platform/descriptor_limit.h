// The process's limit of open descriptors.
#pragma once

namespace platform
{
// Raises the soft limit of open descriptors to the hard one, so that a host
// with many connections is bounded by what the administrator allowed (the
// service unit's LimitNOFILE) and not by the small default soft limit. Returns
// the soft limit now in force, -1 when it cannot be read. Any thread; meant
// for the start-up.
long RaiseDescriptorLimitToHard();
// The soft limit of open descriptors now in force, -1 when it cannot be
// read. Any thread.
long DescriptorLimit();
}  // namespace platform
