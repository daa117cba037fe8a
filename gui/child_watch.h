// Children of the tray program reaped the moment they end: the child's end
// descriptor (platform/process_spawn.h) is watched by the toolkit's event
// loop, so no ended window process waits for the next poll as a zombie.
//
// GUI thread only; needs a toolkit application (the callbacks run from its
// event loop, modal loops included).
#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/process_spawn.h"

// Takes the child pid, started by platform::SpawnProcess or SpawnElevated,
// over: once it ends it is reaped and onEnd (may be empty) is called on the
// GUI thread, after the loop's current event. Where the system gives no end
// descriptor the child stays with platform::ReapSpawnedChildren and onEnd is
// never called. Watches live until their child ends.
void WatchChild(pid_t pid, std::function<void(const platform::ChildEnd&)> onEnd);
