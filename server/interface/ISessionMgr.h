#pragma once

#include <string>

struct SessionRecord;

// The host's one session manager (IServer::GetSessionManager); never released.
// No IObject base. Plug-ins call by slot position: the order below is the
// contract. Any thread may call any operation.
//
// Usage: CreateSession once; then AcquireSession -> work on the record ->
// ReleaseSession. A thread holds a given session at most once at a time.
class ISessionMgr
{
public:
	// A new session with a random 30-character id. replaceExisting removes
	// every earlier session of the same user first.
	virtual std::u16string CreateSession(const std::u16string& user, const std::u16string& ident,
		bool replaceExisting) = 0;                                                       // 0
	// The record held for the caller (waits while another thread holds it), or
	// null when the id is not registered or ident differs. touch renews its life.
	virtual SessionRecord* AcquireSession(const std::u16string& sessionId, const std::u16string& ident,
		bool touch) = 0;                                                                 // 1
	// Releases the caller's hold; null does nothing.
	virtual void ReleaseSession(SessionRecord* session) = 0;                              // 2
	// Takes the session's lock again on a record the caller released but kept;
	// paired with ReleaseSession. Null does nothing.
	virtual void LockSession(SessionRecord* session) = 0;                                 // 3
	// Unregisters the session at once (later acquires get null), waits while
	// another thread holds it, then releases its attached objects and destroys
	// it; a session the caller holds itself goes when the caller releases it.
	// False when the id is not registered.
	virtual bool RemoveSession(const std::u16string& sessionId) = 0;                      // 4
};
