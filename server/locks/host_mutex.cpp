/*
 * Gives the default HostMutex a new CMutex of its own to own.
 */
#include "server/locks/host_mutex.h"

#include "server/locks/mutex.h"

// The CMutex is released, not deleted, by ~HostMutex through Release.
HostMutex::HostMutex() : mutex_(new CMutex) {}
