#pragma once

#include "ILock.h"

// Holds an ILock for its scope. Its layout (one ILock pointer) is part of the
// plug-in contract: ICondition::Wait takes its address.
struct ScopedLockGuard
{
	explicit ScopedLockGuard(ILock* pLock) : lock(pLock) {}
	~ScopedLockGuard()
	{
		if (lock != nullptr)
			lock->Release();
	}
	ScopedLockGuard(const ScopedLockGuard&) = delete;
	ScopedLockGuard& operator=(const ScopedLockGuard&) = delete;

	ILock* lock;
};
