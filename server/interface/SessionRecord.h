#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Types.h"

class ILock;
class IMutex;
class IObject;

// Value of the two word maps: a plain 8-byte value (an integer, or a pointer
// stored as intptr_t). The host neither reads nor frees these values.
typedef int64_t SessionWord;

// One web session. Plug-ins read and write its fields directly, so the field
// order and types are part of the plug-in contract. Owned by the session
// manager; only touch it between ISessionMgr::AcquireSession (or LockSession)
// and ISessionMgr::ReleaseSession.
struct SessionRecord
{
	std::u16string user;                         // 1 owner of the session
	std::u16string sessionId;                    // 2 key in the manager
	std::u16string ident;                        // 3 must match on every acquire
	int intValue = -1;                           // 4 for the plug-ins' use
	WStrMap values;                              // 5 for the plug-ins' use
	std::map<std::u16string, SessionWord> wordMap1;  // 6 for the plug-ins' use
	std::map<std::u16string, SessionWord> wordMap2;  // 7 for the plug-ins' use
	// 8 objects the plug-ins attach; each is released with IObject::Release
	// when the session is removed.
	std::map<std::u16string, IObject*> objects;
	int64_t lastUse = 0;                         // 9 IServer::TickCountMs of the last touching acquire
	IMutex* sessionMutex = nullptr;              // 10 the session's own lock
	ILock* sessionLock = nullptr;                // 11 the hold of the last acquire or lock
};
