#include "server/web/sessions/session_mgr.h"

#include <algorithm>

#include "common/string_util.h"
#include "server/locks/condition.h"
#include "server/interface/ICondition.h"
#include "server/interface/ILock.h"
#include "server/interface/IMutex.h"
#include "server/interface/IObject.h"
#include "server/interface/IServer.h"
#include "server/interface/ScopedLockGuard.h"
#include "platform/heap_memory.h"

namespace
{
// Handing memory back costs tens of ms on a large heap: only after at least
// this many sessions went, and at least as many as are left.
const size_t kTrimAfterRemoved = 10000;

size_t UserHash(const std::u16string& user)
{
	return std::hash<std::u16string>()(user);
}

std::vector<char16_t> MakeAlphabet()
{
	std::vector<char16_t> letters;
	for (char16_t c = u'0'; c <= u'9'; ++c)
		letters.push_back(c);
	for (char16_t c = u'A'; c <= u'Z'; ++c)
		letters.push_back(c);
	for (char16_t c = u'a'; c <= u'z'; ++c)
		letters.push_back(c);
	return letters;
}
}  // namespace

CSessionMgr::CSessionMgr(IServer& server, platform::Clock& clock)
	: server_(server),
	  clock_(clock),
	  alphabet_(MakeAlphabet()),
	  sessionsMutex_(server.NewMutex()),
	  sweepMutex_(server.NewMutex()),
	  // The sweep's wait is due on the clock the sessions age on.
	  sweepSignal_(new CCondition(clock))
{
}

CSessionMgr::~CSessionMgr()
{
	for (auto& entry : sessions_)
		Destroy(entry.second);
	sessions_.clear();
	server_.ReleaseObject(sweepSignal_);
}

std::u16string CSessionMgr::MakeId()
{
	const std::vector<unsigned int> numbers = server_.SecureRandomVector(kIdLength);
	std::u16string id;
	id.reserve(numbers.size());
	for (unsigned int number : numbers)
		id.push_back(alphabet_[number % alphabet_.size()]);
	return id;
}

std::u16string CSessionMgr::CreateSession(const std::u16string& user, const std::u16string& ident,
	bool replaceExisting)
{
	Session* session = new Session;
	session->user = user;
	session->ident = ident;
	session->sessionMutex = server_.NewMutex();
	session->lastUse = clock_.NowMs();

	std::vector<Session*> replaced;
	std::u16string id;
	{
		HostLock guard(sessionsMutex_);
		const size_t userHash = UserHash(user);
		if (replaceExisting)
		{
			const auto range = byUser_.equal_range(userHash);
			for (auto it = range.first; it != range.second; ++it)
			{
				if (it->second->user == user)
					replaced.push_back(it->second);
			}
			// In id order, as a scan of all sessions would find them.
			std::sort(replaced.begin(), replaced.end(),
				[](const Session* a, const Session* b) { return a->entry->first < b->entry->first; });
			for (Session*& old : replaced)
				old = DetachLocked(old);
		}
		// 62^30 ids: a collision only costs another draw.
		SessionKey key;
		do
		{
			session->sessionId = MakeId();
			ToKey(session->sessionId, &key);
		} while (sessions_.count(key) != 0);
		session->entry = sessions_.emplace(key, session).first;
		session->byUser = byUser_.emplace(userHash, session);
		id = session->sessionId;  // another thread may remove the session as soon as the lock goes
	}
	// The old sessions are already out of the map; they go once their holders let go.
	for (Session* old : replaced)
		WaitFreeAndUnpin(old);
	return id;
}

SessionRecord* CSessionMgr::AcquireSession(const std::u16string& sessionId, const std::u16string& ident,
	bool touch)
{
	Session* session = nullptr;
	{
		SessionKey key;
		if (!ToKey(sessionId, &key))
			return nullptr;
		HostLock guard(sessionsMutex_);
		auto it = sessions_.find(key);
		if (it == sessions_.end() || it->second->ident != ident)
			return nullptr;
		session = it->second;
		++session->pins;
	}
	// Waits for the holder without the manager's lock, pinned so that it stays alive.
	ILock* hold = session->sessionMutex->LockScoped();
	bool registered = false;
	{
		HostLock guard(sessionsMutex_);
		registered = session->registered;
		if (registered && touch)
			session->lastUse = clock_.NowMs();
	}
	if (!registered || session->sessionLock != nullptr)
	{
		// Removed while we waited, or the caller held it already (the record
		// keeps one hold): give back this level and the pin.
		hold->Release();
		Unpin(session);
		return registered ? session : nullptr;
	}
	session->sessionLock = hold;
	return session;
}

void CSessionMgr::ReleaseSession(SessionRecord* record)
{
	if (record == nullptr || record->sessionLock == nullptr)
		return;
	Session* session = static_cast<Session*>(record);
	{
		// A plug-in may have set the user while it held the session (a login on
		// a session made before it): a later replace looks for it under that name.
		const size_t userHash = UserHash(session->user);
		HostLock guard(sessionsMutex_);
		if (session->registered && session->byUser->first != userHash)
		{
			byUser_.erase(session->byUser);
			session->byUser = byUser_.emplace(userHash, session);
		}
	}
	ILock* hold = session->sessionLock;
	session->sessionLock = nullptr;
	hold->Release();
	Unpin(session);
}

void CSessionMgr::LockSession(SessionRecord* record)
{
	if (record == nullptr)
		return;
	Session* session = static_cast<Session*>(record);
	Pin(session);
	ILock* hold = session->sessionMutex->LockScoped();
	if (session->sessionLock != nullptr)
	{
		hold->Release();
		Unpin(session);
		return;
	}
	session->sessionLock = hold;
}

bool CSessionMgr::RemoveSession(const std::u16string& sessionId)
{
	Session* session = nullptr;
	{
		SessionKey key;
		if (!ToKey(sessionId, &key))
			return false;
		HostLock guard(sessionsMutex_);
		auto it = sessions_.find(key);
		if (it == sessions_.end())
			return false;
		session = DetachLocked(it->second);
	}
	WaitFreeAndUnpin(session);
	return true;
}

bool CSessionMgr::ToKey(const std::u16string& id, SessionKey* key)
{
	if (id.size() != key->size())
		return false;
	std::copy(id.begin(), id.end(), key->begin());
	return true;
}

CSessionMgr::Session* CSessionMgr::DetachLocked(Session* session)
{
	session->registered = false;
	++session->pins;
	sessions_.erase(session->entry);
	byUser_.erase(session->byUser);
	// The allocator keeps what sessions freed for later ones; after a large
	// drop the resident size should follow.
	if (++removedSinceTrim_ >= kTrimAfterRemoved && removedSinceTrim_ >= sessions_.size())
	{
		removedSinceTrim_ = 0;
		trimDue_ = true;
	}
	return session;
}

void CSessionMgr::WaitFreeAndUnpin(Session* session)
{
	// The caller's own hold passes at once (recursive); the session then lives
	// on until that hold is released.
	session->sessionMutex->LockScoped()->Release();
	Unpin(session);
}

void CSessionMgr::Pin(Session* session)
{
	HostLock guard(sessionsMutex_);
	++session->pins;
}

void CSessionMgr::Unpin(Session* session)
{
	bool destroy = false;
	{
		HostLock guard(sessionsMutex_);
		destroy = --session->pins == 0 && !session->registered;
	}
	if (destroy)
		Destroy(session);
}

void CSessionMgr::Destroy(Session* session)
{
	server_.ReleaseObject(session->sessionMutex);
	for (auto& attached : session->objects)
	{
		if (attached.second != nullptr)
			attached.second->Release();
	}
	delete session;
	if (trimDue_.exchange(false))
		platform::ReturnFreeHeapMemory();
}

int64_t CSessionMgr::ExpireOldSessions()
{
	server_.Log("Looking for old Sessions... " + SizeToString(SessionCount()) + " sessions", LL_INFO);
	const int64_t timeoutMs = static_cast<int64_t>(kTimeoutSeconds) * 1000;
	// Every expired session goes in this one scan: sessions that expire
	// together would otherwise cost one walk of the whole map, under the
	// manager's lock, for each of them.
	std::vector<Session*> expired;
	int64_t largestIdle = 0;
	{
		HostLock guard(sessionsMutex_);
		const int64_t now = clock_.NowMs();
		for (auto it = sessions_.begin(); it != sessions_.end();)
		{
			Session* session = (it++)->second;  // detaching erases its entry
			const int64_t idle = now - session->lastUse;
			if (idle > timeoutMs)
				expired.push_back(DetachLocked(session));
			else
				largestIdle = std::max(largestIdle, idle);
		}
	}
	for (Session* session : expired)
	{
		server_.Log(u"Session timeout: Session " + session->sessionId, LL_INFO);
		WaitFreeAndUnpin(session);
	}
	return timeoutMs + 1000 - largestIdle;
}

size_t CSessionMgr::SessionCount()
{
	HostLock guard(sessionsMutex_);
	return sessions_.size();
}

bool CSessionMgr::SweepIsWaiting()
{
	return sweepSignal_->Waiters() > 0;
}

void CSessionMgr::Run()
{
	RunSweep();
}

void CSessionMgr::StartSweep()
{
	SetSweepRunning(true);
	server_.StartThread(this);
}

void CSessionMgr::RunSweep()
{
	HostLock guard(sweepMutex_);
	while (sweepRunning_)
	{
		const int64_t waitMs = ExpireOldSessions();
		if (!sweepRunning_)
			break;
		guard.Wait(*sweepSignal_, static_cast<int>(std::min<int64_t>(waitMs, 0x7fffffff)));
	}
}

void CSessionMgr::SetSweepRunning(bool running)
{
	HostLock guard(sweepMutex_);
	sweepRunning_ = running;
	if (!running)
		sweepSignal_->NotifyAll();
}
