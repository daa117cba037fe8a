#pragma once

#include "IObject.h"

class ILock;

// A recursive mutex. Made by IServer::NewMutex; released only while nobody
// holds it. Any thread may call any operation; a hold belongs to its thread.
class IMutex : public IObject
{
public:
	// Blocks until the caller holds one more level; remembers that hold for Unlock.
	virtual void Lock() = 0;
	// Blocks until the caller holds one more level; the returned lock owns it.
	virtual ILock* LockScoped() = 0;
	// Releases the hold of the last Lock or successful TryLock; no-op without one.
	virtual void Unlock() = 0;
	// Never blocks: true when the mutex was free or already the caller's.
	virtual bool TryLock() = 0;
};
