// The FastCGI port: the listening socket and its accept step, select threads
// that watch up to 60 connections each, and the worker threads that read the
// connections, feed their drivers and run the complete requests.
//
// A connection is in exactly one place at a time: armed in its select
// thread's readiness set (not busy), the work queue (busy) or one worker
// (busy); a new one starts in the work queue. A select thread's set reports
// an armed connection once and leaves it out until the worker that served it
// arms it again when it gives it back, so a give-back wakes no thread and the
// set is never rebuilt. Workers close
// the connections they hold; a select thread closes those of its own that were
// idle or kept a request unfinished too long. Select and worker threads run
// until the process ends.
//
// Lock order: a select thread's clientsMutex, then a connection's
// connectionMutex, then workQueueMutex; no thread takes a clientsMutex while it
// holds one of the other two. All locks are the host's recursive IMutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "server/interface/IMutex.h"
#include "server/interface/IThread.h"
#include "server/interface/Types.h"
#include "platform/readiness_set.h"
#include "platform/tcp_listener.h"
#include "platform/thread_parker.h"

class CSelectThread;
class FCGIProtocolDriver;
class FCGIRequest;
class ILock;
class IServer;
class OutputCallback;

// Makes the process-wide work-queue and worker-list locks. Call once, before
// the first CFCGIListener.
void InitSelectThreadStatics(IServer& server);

// One accepted web-server connection.
struct CClientConnection
{
	SOCKET_HANDLE socket = platform::kInvalidSocket;
	OutputCallback* outputCallback = nullptr;  // owned; deleting it closes the socket
	FCGIProtocolDriver* driver = nullptr;      // owned; writes through outputCallback
	// Set by AddClient (before another thread can reach the connection) and
	// QueueForWork under connectionMutex; cleared under connectionMutex and
	// its select thread's clientsMutex; read by that thread.
	std::atomic<bool> busy{false};
	IMutex* connectionMutex = nullptr;  // guards busy, readyRequests and the driver
	ILock* heldLock = nullptr;          // the worker's hold while it feeds or handles
	std::deque<FCGIRequest*> readyRequests;  // GUARDED_BY(connectionMutex); owned by the driver
	CSelectThread* owner = nullptr;  // the select thread that holds it (set by AddClient)
	uint64_t serial = 0;             // tells a connection from a later one on the same descriptor
	// When it fell idle between requests, and when the request not yet
	// complete began (0: none). Written by the worker holding it, read by its
	// select thread while it is not busy (the give-back orders the two).
	int64_t idleSince = 0;
	int64_t requestSince = 0;
	int64_t idleTimeoutMs = 0;
	int64_t requestTimeoutMs = 0;
	// When its select thread closes it unless it is served before.
	int64_t Deadline() const { return requestSince != 0 ? requestSince + requestTimeoutMs : idleSince + idleTimeoutMs; }
	// While busy: the earliest its deadline can be once it is given back (its
	// select thread's own estimate, made as it queued it; under clientsMutex).
	int64_t busyDeadlineBound = 0;
	// Reported readable while armed but still busy (between a give-back's
	// arming and its clearing of busy); under clientsMutex.
	bool reportedWhileBusy = false;

	// In its select thread's readiness set since its first give-back; only
	// the thread holding it busy touches it.
	bool watched = false;

	// Marks it busy and queues it for a worker, unless it is busy already.
	// Called by its select thread, which alone closes a connection that is
	// not busy, or under its clientsMutex.
	void QueueForWork();
	// Queues it, already busy, for a worker.
	void QueueBusy();
	// Removes and returns the first ready request whose body is complete; null
	// when there is none. Takes connectionMutex.
	FCGIRequest* PopReadyRequest();
	// Closes the socket and deletes the driver with its requests. Takes connectionMutex.
	void Close();
	void ReleaseHeldLock();
};

class CSelectThread : public IThread
{
public:
	static const size_t kMaxClients = 60;

	// Makes its locks and its readiness set, and the worker threads when none
	// exist yet.
	CSelectThread(IServer& server, unsigned workerCount);

	// False when it holds 60 clients; otherwise takes the client, busy, and
	// queues it for a worker at once (its first bytes are usually there; the
	// give-back of a worker that found none starts watching it). Any thread.
	bool AddClient(CClientConnection* client);
	// False when the client is not one of this thread's; otherwise removes,
	// closes and frees it. Any thread not holding the client's or the work
	// queue's lock.
	bool RemoveClient(CClientConnection* client);
	// Arms the client in the readiness set, adding it there the first time
	// (either reports it at once when its next bytes are already waiting),
	// and clears its busy flag. Caller is the worker that held it and holds
	// no lock of it.
	void GiveBack(CClientConnection* client);
	size_t ClientCount();
	// Makes the thread look at its clients now (CFCGIListener::Stop). Any thread.
	void Wake();

	void Run() override;

private:
	// Closes the clients that were idle or kept a request unfinished too long
	// (and while the port stops, those it closes: see CFCGIListener::Stop),
	// except those about to be queued; the time the next wait must end by.
	// Caller holds clientsMutex.
	int64_t CloseExpired(int64_t now, const std::vector<CClientConnection*>& queued);
	// Clears busy of a client just armed; queues it when it was reported
	// readable meanwhile. Caller holds no lock of it.
	void Release(CClientConnection* client);
	// Ends the current wait early when it would outlast the deadline. Caller
	// holds clientsMutex.
	void WakeBefore(int64_t deadline);

	IServer& server_;
	std::deque<CClientConnection*> clients_;  // GUARDED_BY(clientsMutex_)
	IMutex* clientsMutex_;
	platform::ReadinessSet readiness_;   // the armed clients and wakeup_
	platform::WakeupDescriptor wakeup_;
	// The shortest idle or request time-out: no deadline of a client added or
	// given back can come sooner than that after the wait began.
	int64_t longestWaitMs_;
	bool polling_ = false;  // GUARDED_BY(clientsMutex_): in (or about to enter) its wait
	int64_t waitUntil_ = INT64_MAX;  // GUARDED_BY(clientsMutex_): when that wait ends
};

class CWorkerThread : public IThread
{
public:
	explicit CWorkerThread(IServer& server) : server_(server) {}

	// Set by HandleFcgiRequest to the request's flag; true again after a close.
	// Only this worker's thread touches it.
	bool keepConnection = true;

	void Run() override;

private:
	void Serve(CClientConnection* connection);
	// Feeds one slice of what arrived and runs the requests it made complete;
	// false when the connection was closed.
	bool Feed(CClientConnection* connection, const char* data, size_t length);
	void CloseConnection(CClientConnection* connection);

	IServer& server_;
	platform::ThreadParker parker_;  // its sleep while the work queue is empty
};

class CFCGIListener
{
public:
	static const int kBacklog = 10000;

	// Opens the port on every IPv4 address and logs each step; reads `failed`
	// afterwards. Port 0 takes a free port (see Port()). Workers are made with
	// the first select thread, workerCount of them.
	CFCGIListener(IServer& server, int workerCount, uint16_t port);
	CFCGIListener(const CFCGIListener&) = delete;
	CFCGIListener& operator=(const CFCGIListener&) = delete;

	// One accept step: waits up to timeoutMs for a connection and hands it to a
	// select thread. A failed accept (no descriptor left, say) pauses 50 ms, so
	// that the open connections are served meanwhile and accepting resumes soon
	// after one closes. A failed listener only waits out the time-out. Call from
	// one thread (the accepting one). The listener's bounds come from the
	// server parameters read by the constructor (see fcgi_limits.h).
	void AcceptClient(int timeoutMs = 1000);
	// Gives the connection to the first select thread with room, making one when
	// all are full. Accepting thread only.
	void AddClient(CClientConnection* connection);

	// The stop of the port, after the accept loop ended (accepting thread,
	// once): closes the listening socket and the idle connections (between
	// requests, nothing of a new one arrived); lets every running request (any
	// of which bytes have arrived) finish and its answer go out, closing its
	// connection then instead of keeping it, for at most fcgi_stop_timeout.
	// True when all finished in time; false when the time-out cut some: the
	// connections left are closed then, except those a worker still holds in
	// an action, which end with the process. Process-wide: afterwards no
	// listener of the process keeps a connection.
	bool Stop();

	// The port actually listened on (0 after Stop).
	uint16_t Port() const;
	// Clients of every select thread in creation order (diagnostics). Any thread.
	std::vector<size_t> ClientCounts();

	bool failed = false;

private:
	IServer& server_;
	std::vector<CSelectThread*> selectThreads_;  // GUARDED_BY(selectThreadsMutex_); written by the accepting thread
	IMutex* selectThreadsMutex_;
	SOCKET_HANDLE listenSocket_ = platform::kInvalidSocket;
	int workerCount_;
	bool acceptFailing_ = false;  // accepting thread only: the failure is logged once per run
	bool stopped_ = false;        // accepting thread only
	size_t TotalClients();
	void WakeSelectThreads();
};
