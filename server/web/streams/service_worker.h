// CServiceWorker: one thread serving up to maxClients connections of a stream
// service in a loop of IStreamServiceClient::Run, a read set and a 10 ms wait.
// The wait is poll(), so the read set holds every client that wants to read,
// however many the limit allows.
//
// Made and fed by CServiceAcceptor; runs for the life of the process and is
// never freed, unless its thread could not be started. Lock order:
// pendingMutex before countMutex (stated where they are declared).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/interface/IThread.h"
#include "server/interface/Types.h"
#include "server/locks/host_mutex.h"
#include "platform/clock.h"
#include "platform/tcp_listener.h"

class CStreamPipe;
class ICondition;
class IPipe;
class IServer;
class IStreamService;
class IStreamServiceClient;

class CServiceWorker final : public IThread
{
public:
	// limit >= 1 is the most connections it takes; otherwise the server
	// parameter "max_worker_clients" (atoi) when it is set and at least 1,
	// else 20. Its pauses and its clients' pipes run on clock, which outlives
	// it.
	CServiceWorker(IServer& server, IStreamService* service, const std::string& name, IPipe* exitPipe, int limit,
		platform::Clock& clock);
	// Only for a worker whose thread never started (none runs on it, and it
	// has no client).
	~CServiceWorker();
	CServiceWorker(const CServiceWorker&) = delete;
	CServiceWorker& operator=(const CServiceWorker&) = delete;

	// The worker thread's body (IServer::StartThread); never returns.
	void Run() override;

	// Any thread (the acceptor): queues an accepted socket and its peer's dotted
	// address, wakes the worker. Takes pendingMutex, then countMutex.
	void QueueClient(SOCKET_HANDLE socket, const std::string& peer) EXCLUDES(pendingMutex_, countMutex_);
	// Any thread: how many more connections this worker takes (under countMutex).
	int FreeSlots() EXCLUDES(countMutex_);

private:
	// Worker thread: a pipe, NewClient and Init for each queued socket.
	void AdoptNewClients() REQUIRES(pendingMutex_);
	// Worker thread: drops the finished client at index i (pendingMutex held inside).
	void RemoveClient(size_t i);
	// Worker thread: the read set, the 10 ms wait and OnReadable; false when no
	// client wanted to read.
	bool WaitAndDispatchReads();

	IServer& server_;
	platform::Clock& clock_;
	IStreamService* service_;  // not owned
	std::string serviceName_;
	// The acceptor's, handed to every worker as the service is defined to do;
	// not owned, and nothing here reads or writes it.
	[[maybe_unused]] IPipe* exitPipe_;
	int maxClients_;
	THREAD_ID workerThreadId_ = 0;  // set when the thread starts

	HostMutex pendingMutex_ ACQUIRED_BEFORE(countMutex_);
	HostMutex countMutex_;
	ICondition* pendingSignal_;  // NotifyAll when a socket is queued; waited on with pendingMutex_
	std::vector<std::pair<SOCKET_HANDLE, std::string>> pendingSockets_ GUARDED_BY(pendingMutex_);
	int clientCount_ GUARDED_BY(countMutex_) = 0;  // queued or served
	// Worker thread only (adopted and removed with pendingMutex_ held).
	std::vector<std::pair<IStreamServiceClient*, CStreamPipe*>> serviceClients_;
	// The pass's read set and, per entry, the index of its client (kept to
	// spare an allocation per pass). Worker thread only.
	std::vector<platform::PollEntry> readSet_;
	std::vector<size_t> readers_;
};
