// CSessionMgr: the host's one session manager (IServer::GetSessionManager) and
// its sweep thread, which removes sessions idle for more than 1800 seconds.
//
// Made by the start-up before any plug-in is loaded; never destroyed.
//
// Locks: sessionsMutex guards the map and each session's bookkeeping (pins,
// registration, lastUse) and is only ever held for short steps, never while
// waiting for a session's lock. So a thread that holds a session may call the
// manager while another thread waits for that session. Every hold and every waiter pins the
// session; a waiter checks afterwards that it is still registered, and a
// removed session is destroyed by the last thread that unpins it, so it is
// never destroyed while held (a thread removing the session it holds itself
// gets it destroyed at its ReleaseSession). ReleaseSession and LockSession take
// sessionsMutex only for that count. sweepMutex is taken before sessionsMutex
// (stated where they are declared). All locks are recursive.
//
// Sessions are indexed by id and by the user they were created for, so a
// replacing CreateSession touches only that user's sessions. Memory: an id is
// held inline in its map entry (no second copy of the string); after many
// sessions went, the freed memory is handed back to the system.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server/interface/ISessionMgr.h"
#include "server/interface/IThread.h"
#include "server/interface/SessionRecord.h"
#include "server/locks/host_mutex.h"

class CCondition;
class IServer;

class CSessionMgr : public ISessionMgr, public IThread
{
public:
	// The server and the clock must outlive the manager. Sessions age, and
	// the sweep waits, on clock.
	CSessionMgr(IServer& server, platform::Clock& clock);
	// Tests only: Server never destroys it. Sessions still registered are destroyed.
	~CSessionMgr();
	CSessionMgr(const CSessionMgr&) = delete;
	CSessionMgr& operator=(const CSessionMgr&) = delete;

	std::u16string CreateSession(const std::u16string& user, const std::u16string& ident,
		bool replaceExisting) override;                                                       // 0
	SessionRecord* AcquireSession(const std::u16string& sessionId, const std::u16string& ident,
		bool touch) override;                                                                 // 1
	void ReleaseSession(SessionRecord* session) override;                                    // 2
	void LockSession(SessionRecord* session) override;                                       // 3
	bool RemoveSession(const std::u16string& sessionId) override;                            // 4

	// The sweep thread's body (RunSweep).
	void Run() override;
	// Start-up: sets the run flag and starts the sweep with IServer::StartThread.
	void StartSweep();
	// Scans until the run flag is cleared: one ExpireOldSessions, then a wait
	// for the milliseconds it returned. Holds sweepMutex except while waiting.
	void RunSweep();
	// Sets the run flag; clearing it wakes the sweep, which then returns (tests,
	// shutdown). Any thread.
	void SetSweepRunning(bool running);
	// One scan: removes every session idle for more than 1800000 ms and returns
	// the milliseconds until the most idle one left could expire plus one second
	// (1801000 with none left). Logs "Looking for old Sessions... " once and
	// "Session timeout: Session <id>" for each one removed. The manager's lock is
	// held only while the map is walked and the expired ones taken out; they
	// are logged and destroyed after it (each once its holder lets go).
	int64_t ExpireOldSessions();

	size_t SessionCount();
	// Tests: the sweep thread is in its wait between two scans (its deadline
	// taken, so that a test may move the clock past it).
	bool SweepIsWaiting();

	static const int kIdLength = 30;
	static const int kTimeoutSeconds = 1800;

private:
	// Ids are always kIdLength units: held inline as the map's key.
	typedef std::array<char16_t, kIdLength> SessionKey;
	struct Session;
	typedef std::map<SessionKey, Session*> SessionMap;
	// By a hash of the user the session was created for; equal hashes are
	// told apart by comparing the user.
	typedef std::multimap<size_t, Session*> UserIndex;

	// The record plug-ins see, first, and the manager's bookkeeping behind it.
	//
	// The session's own lock (sessionMutex, held as sessionLock) stays an
	// IMutex the lock analysis does not see: the record keeps its hold from
	// AcquireSession or LockSession to ReleaseSession, across calls and
	// plug-in code, and its layout is the plug-ins'. pins and registered are
	// the manager's sessionsMutex_'s, which a field of the record cannot name.
	struct Session : SessionRecord
	{
		int pins = 0;            // holds plus threads waiting for the lock; guarded by sessionsMutex
		bool registered = true;  // still in sessions_; guarded by sessionsMutex
		SessionMap::iterator entry;   // its place in sessions_ while registered
		UserIndex::iterator byUser;   // its place in byUser_ while registered
	};

	// False when the text cannot be an id (wrong length).
	static bool ToKey(const std::u16string& id, SessionKey* key);
	std::u16string MakeId();
	// Takes the session out of the map, pinned for the caller.
	Session* DetachLocked(Session* session) REQUIRES(sessionsMutex_);
	// No manager lock held: waits until the session is free, then unpins it.
	void WaitFreeAndUnpin(Session* session);
	void Pin(Session* session);
	// Destroys the session when it was the last pin of an unregistered one.
	void Unpin(Session* session);
	// No lock held: releases the lock object and the attached objects, frees it.
	void Destroy(Session* session);

	IServer& server_;
	platform::Clock& clock_;
	const std::vector<char16_t> alphabet_;
	HostMutex sessionsMutex_;
	SessionMap sessions_ GUARDED_BY(sessionsMutex_);  // owned
	UserIndex byUser_ GUARDED_BY(sessionsMutex_);
	// Sessions taken out since the freed memory was last handed back.
	size_t removedSinceTrim_ GUARDED_BY(sessionsMutex_) = 0;
	std::atomic<bool> trimDue_{false};  // set under sessionsMutex_; the next destroy trims
	HostMutex sweepMutex_ ACQUIRED_BEFORE(sessionsMutex_);  // held by the sweep except while it waits
	CCondition* sweepSignal_;                               // waited on with sweepMutex_
	std::atomic<bool> sweepRunning_{false};
};
