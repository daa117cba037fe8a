// Lock files that tell whether their owner still runs: the owner holds an
// exclusive lock (flock) on a small file of its own for its whole life, and
// the kernel drops the lock when the process ends, however it ends. Unlike a
// process id this holds across pid namespaces (containers sharing a folder).
// Safe from any thread; failures are -1 with errno set and are never logged.
#pragma once

#include <string>

namespace platform
{

// Creates path (0600, never through a symbolic link) or opens it, and takes
// its exclusive lock, waiting up to half a second while another holds it. The
// descriptor holds the lock until it is closed; it is not inherited by
// started programs. -1 when the file cannot be made or locked in that time,
// or keeps being replaced under it.
int HoldLockFile(const std::string& path);

// Takes the lock of an existing lock file only when no one holds it: the
// descriptor of the now held lock (the owner is gone), -1 when another process
// holds it or the file cannot be opened (the owner may run).
int TakeFreeLockFile(const std::string& path);

}  // namespace platform
