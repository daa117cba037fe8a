#include "server/web/fcgi_listener.h"

#include <algorithm>
#include <climits>
#include <string>

#include "server/interface/ILock.h"
#include "server/interface/IServer.h"
#include "server/interface/ScopedLockGuard.h"
#include "platform/clock.h"
#include "server/web/fcgi_limits.h"
#include "server/web/fcgi_protocol_driver.h"
#include "server/web/fcgi_request_handler.h"

namespace
{
// One receive takes up to 64 KiB; the driver is fed 2000 bytes at a time, and
// after each slice the requests it made complete are run, as if the bytes had
// come in receives of that size.
const size_t kReceiveSize = 65536;
const size_t kSliceSize = 2000;
const size_t kMaxWaitSockets = 64;  // readiness reports taken per wait
const int kAcceptRetryMs = 50;
// Without a readiness set no client is ever reported: the failure is logged
// at most once a second while its clients wait out their idle time-out.
const unsigned kBrokenSetPauseMs = 1000;
// Without a wake-up descriptor an early deadline is seen within this time.
const int kUnwakeableWaitMs = 10;
// The readiness key of the wake-up descriptor; clients are keyed by serial.
const uint64_t kWakeupKey = 0;

// Process-wide; made by InitSelectThreadStatics and never destroyed, so that
// threads still running at process exit never see them torn down.
struct WorkQueue
{
	IMutex* mutex = nullptr;
	std::deque<CClientConnection*> connections;  // GUARDED_BY(mutex)
	// Workers that found the queue empty and sleep (or are about to), the
	// last to come first: its stack is the warmest. Each connection queued
	// wakes one, taking it off; with none here the next free worker takes it.
	std::vector<platform::ThreadParker*> sleeping;  // GUARDED_BY(mutex)
};
WorkQueue& TheWorkQueue()
{
	static WorkQueue* queue = new WorkQueue;
	return *queue;
}

struct WorkerList
{
	IMutex* mutex = nullptr;
	std::vector<CWorkerThread*> workers;  // GUARDED_BY(mutex)
};
WorkerList& TheWorkerList()
{
	static WorkerList* list = new WorkerList;
	return *list;
}

std::atomic<uint64_t> g_nextSerial{kWakeupKey + 1};

// The stop of the port (CFCGIListener::Stop), process-wide like the workers:
// while stopping, idle connections are closed and a connection whose answer
// is done is not kept; once cut, every connection not held is closed.
const int kServing = 0;
const int kStopping = 1;
const int kStopCut = 2;
std::atomic<int> g_stopPhase{kServing};
// How often a stopping select thread looks at its clients, and how often
// Stop counts what is left.
const int kStopPassMs = 50;
const unsigned kStopPollMs = 20;

// Nothing waiting to be read on the socket now.
bool NothingArrived(int socket)
{
	platform::PollEntry entry{socket, false};
	return platform::PollReadable(&entry, 1, 0) == 0;
}

// A client not busy that the stop closes: any once cut; while stopping one
// between requests with nothing of a new request arrived (one with bytes
// waiting is reported by its set and served).
bool StopCloses(const CClientConnection* c)
{
	const int phase = g_stopPhase.load();
	return phase == kStopCut || (phase == kStopping && c->requestSince == 0 && NothingArrived(c->socket));
}
}  // namespace

void InitSelectThreadStatics(IServer& server)
{
	TheWorkerList().mutex = server.NewMutex();
	TheWorkQueue().mutex = server.NewMutex();
}

// CClientConnection

void CClientConnection::QueueForWork()
{
	{
		ScopedLockGuard guard(connectionMutex->LockScoped());
		if (busy.exchange(true))
			return;
	}
	QueueBusy();
}

void CClientConnection::QueueBusy()
{
	WorkQueue& queue = TheWorkQueue();
	platform::ThreadParker* sleeper = nullptr;
	{
		ScopedLockGuard guard(queue.mutex->LockScoped());
		queue.connections.push_back(this);
		if (!queue.sleeping.empty())
		{
			sleeper = queue.sleeping.back();
			queue.sleeping.pop_back();
		}
	}
	// Outside the lock, so the woken worker does not block on it at once; a
	// wake that comes before the worker sleeps is kept for it.
	if (sleeper != nullptr)
		sleeper->Unpark();
}

FCGIRequest* CClientConnection::PopReadyRequest()
{
	ScopedLockGuard guard(connectionMutex->LockScoped());
	for (auto it = readyRequests.begin(); it != readyRequests.end(); ++it)
	{
		if ((*it)->stdinComplete)
		{
			FCGIRequest* request = *it;
			readyRequests.erase(it);
			return request;
		}
	}
	return nullptr;
}

void CClientConnection::Close()
{
	ScopedLockGuard guard(connectionMutex->LockScoped());
	delete outputCallback;
	outputCallback = nullptr;
	delete driver;
	driver = nullptr;
}

void CClientConnection::ReleaseHeldLock()
{
	if (heldLock != nullptr)
	{
		ILock* lock = heldLock;
		heldLock = nullptr;
		lock->Release();
	}
}

// CSelectThread

CSelectThread::CSelectThread(IServer& server, unsigned workerCount)
	: server_(server), clientsMutex_(server.NewMutex())
{
	const FcgiLimits limits = CurrentFcgiLimits();
	longestWaitMs_ = std::min(limits.idleTimeoutMs, limits.requestTimeoutMs);
	if (wakeup_.fd() >= 0)
		readiness_.AddLasting(wakeup_.fd(), kWakeupKey);

	WorkerList& list = TheWorkerList();
	ScopedLockGuard guard(list.mutex->LockScoped());
	if (!list.workers.empty())
		return;
	for (unsigned i = 0; i < workerCount; ++i)
	{
		CWorkerThread* worker = new CWorkerThread(server_);
		list.workers.push_back(worker);
		server_.StartThread(worker);
	}
}

void CSelectThread::Wake()
{
	ScopedLockGuard guard(clientsMutex_->LockScoped());
	polling_ = false;
	wakeup_.Signal();
}

size_t CSelectThread::ClientCount()
{
	ScopedLockGuard guard(clientsMutex_->LockScoped());
	return clients_.size();
}

bool CSelectThread::AddClient(CClientConnection* client)
{
	{
		ScopedLockGuard guard(clientsMutex_->LockScoped());
		if (clients_.size() == kMaxClients)
			return false;
		client->owner = this;
		client->busy = true;
		client->busyDeadlineBound = client->Deadline();
		clients_.push_back(client);
	}
	// A web server sends its request as soon as it has connected, so the
	// first bytes are nearly always there by now: a worker tries them at once
	// (sparing this thread a wake-up), and one that finds nothing yet gives
	// the connection back, which starts watching it.
	client->QueueBusy();
	return true;
}

bool CSelectThread::RemoveClient(CClientConnection* client)
{
	ScopedLockGuard guard(clientsMutex_->LockScoped());
	for (auto it = clients_.begin(); it != clients_.end(); ++it)
	{
		if (*it != client)
			continue;
		clients_.erase(it);
		// Closing the socket takes it out of the readiness set (a copy held
		// for an instant by a child being started keeps it there until then,
		// under a serial that no client carries any more).
		client->Close();
		server_.ReleaseObject(client->connectionMutex);
		delete client;
		return true;
	}
	return false;
}

void CSelectThread::GiveBack(CClientConnection* client)
{
	// Armed while still busy (nothing closes it), outside clientsMutex. One
	// the set cannot take is never reported; its idle time-out closes it.
	if (client->watched)
	{
		readiness_.Arm(client->socket, client->serial);
	}
	else
	{
		readiness_.AddOneShot(client->socket, client->serial);
		client->watched = true;
	}
	Release(client);
}

void CSelectThread::Release(CClientConnection* client)
{
	ScopedLockGuard guard(clientsMutex_->LockScoped());
	{
		ScopedLockGuard connection(client->connectionMutex->LockScoped());
		client->busy = false;
	}
	if (client->reportedWhileBusy)
	{
		// The select thread saw it readable between the arming and now, and
		// its set will not report it again: queued here instead.
		client->reportedWhileBusy = false;
		client->busyDeadlineBound = std::min(client->Deadline(), platform::TickCountMs() + longestWaitMs_);
		client->QueueForWork();
		return;
	}
	WakeBefore(client->Deadline());
}

void CSelectThread::WakeBefore(int64_t deadline)
{
	// A thread not yet waiting computes its wait from the clients as they are.
	if (polling_ && deadline < waitUntil_)
	{
		polling_ = false;
		wakeup_.Signal();
	}
}

int64_t CSelectThread::CloseExpired(int64_t now, const std::vector<CClientConnection*>& queued)
{
	// Never longer than the shortest time-out, so that a client added or given
	// back during the wait cannot fall due before it ends.
	int64_t next = now + longestWaitMs_;
	std::vector<CClientConnection*> expired;
	for (CClientConnection* c : clients_)
	{
		if (c->busy)
		{
			// A bound already passed means its worker is still at it: the
			// give-back wakes the thread should its deadline come first.
			if (c->busyDeadlineBound > now)
				next = std::min(next, c->busyDeadlineBound);
			continue;
		}
		const int64_t deadline = c->Deadline();
		if (deadline <= now)
			expired.push_back(c);
		else if (g_stopPhase.load() != kServing && std::find(queued.begin(), queued.end(), c) == queued.end() &&
			StopCloses(c))
			expired.push_back(c);
		else
			next = std::min(next, deadline);
	}
	for (CClientConnection* c : expired)
		RemoveClient(c);
	return next;
}

void CSelectThread::Run()
{
	uint64_t keys[kMaxWaitSockets];
	int ready = 0;
	std::string failure;
	std::vector<CClientConnection*> toQueue;
	toQueue.reserve(kMaxWaitSockets);
	for (;;)
	{
		int timeoutMs = -1;
		{
			ScopedLockGuard guard(clientsMutex_->LockScoped());
			polling_ = false;
			const int64_t now = platform::TickCountMs();
			for (int i = 0; i < ready; ++i)
			{
				if (keys[i] == kWakeupKey)
				{
					wakeup_.Drain();
					continue;
				}
				// Only a client still held, the same one that was armed.
				for (CClientConnection* c : clients_)
				{
					if (c->serial != keys[i])
						continue;
					if (c->busy)
					{
						// Armed, but its worker (or the accepting thread) has
						// not let go of it yet: that one queues it.
						c->reportedWhileBusy = true;
					}
					else if (c->Deadline() > now && g_stopPhase.load() != kStopCut)  // one already due is closed below
					{
						// Given back, its deadline is its present one (a request
						// still unfinished) or a full time-out after now.
						c->busyDeadlineBound = std::min(c->Deadline(), now + longestWaitMs_);
						toQueue.push_back(c);
					}
					break;
				}
			}
			const int64_t waitUntil = CloseExpired(now, toQueue);
			timeoutMs = static_cast<int>(std::min<int64_t>(waitUntil - now, INT_MAX));
			if (wakeup_.fd() < 0)
				timeoutMs = std::min(timeoutMs, kUnwakeableWaitMs);
			// A stop closes clients as they fall idle: seen within a pass.
			if (g_stopPhase.load() != kServing)
				timeoutMs = std::min(timeoutMs, kStopPassMs);
			waitUntil_ = now + timeoutMs;
			// From here on an added or given-back client that falls due sooner
			// signals the wake-up.
			polling_ = true;
		}
		// Outside clientsMutex, so that give-backs need not wait for the
		// workers' wake-ups. Only this thread closes a client that is not
		// busy, so these stay as they are until they are queued.
		for (CClientConnection* c : toQueue)
			c->QueueForWork();
		toQueue.clear();
		ready = readiness_.Wait(keys, kMaxWaitSockets, timeoutMs, &failure);
		if (ready < 0)
		{
			ready = 0;
			server_.Log("Select error: " + failure, LL_ERROR);
			if (!readiness_.IsOpen())
				server_.SleepMs(kBrokenSetPauseMs);
		}
	}
}

// CWorkerThread

void CWorkerThread::Run()
{
	WorkQueue& queue = TheWorkQueue();
	for (;;)
	{
		CClientConnection* connection = nullptr;
		{
			ScopedLockGuard guard(queue.mutex->LockScoped());
			if (queue.connections.empty())
			{
				queue.sleeping.push_back(&parker_);
			}
			else
			{
				connection = queue.connections.front();
				queue.connections.pop_front();
			}
		}
		if (connection == nullptr)
			parker_.Park();  // until a connection is queued for it
		else
			Serve(connection);
	}
}

void CWorkerThread::CloseConnection(CClientConnection* connection)
{
	connection->owner->RemoveClient(connection);
}

void CWorkerThread::Serve(CClientConnection* connection)
{
	char buffer[kReceiveSize];
	const long received = platform::ReceiveSome(connection->socket, buffer, sizeof(buffer), true);
	if (received == platform::kWouldBlock)
	{
		// Nothing to read after all: a worker must never sit in a receive.
		connection->owner->GiveBack(connection);
		return;
	}
	if (received <= 0)
	{
		keepConnection = true;
		CloseConnection(connection);
		return;
	}
	for (size_t at = 0; at < static_cast<size_t>(received); at += kSliceSize)
	{
		if (!Feed(connection, buffer + at, std::min(kSliceSize, static_cast<size_t>(received) - at)))
			return;
	}

	{
		ScopedLockGuard guard(connection->connectionMutex->LockScoped());
		const int64_t now = platform::TickCountMs();
		if (connection->driver->BetweenRequests())
		{
			connection->requestSince = 0;
			connection->idleSince = now;
		}
		else if (connection->requestSince == 0)
		{
			connection->requestSince = now;
		}
	}
	connection->owner->GiveBack(connection);
}

bool CWorkerThread::Feed(CClientConnection* connection, const char* data, size_t length)
{
	bool broken = false;
	bool completed = false;
	connection->heldLock = connection->connectionMutex->LockScoped();
	try
	{
		connection->driver->FeedInput(data, length);
		// Every request this slice made ready, so that multiplexed requests
		// that arrived together are all run now.
		while (FCGIRequest* taken = connection->driver->TakeReadyRequest())
			connection->readyRequests.push_back(taken);
	}
	catch (...)
	{
		broken = true;
	}
	connection->ReleaseHeldLock();
	if (broken)
	{
		CloseConnection(connection);
		return false;
	}

	while (FCGIRequest* request = connection->PopReadyRequest())
	{
		completed = true;
		server_.IncrementRequestCount();
		connection->heldLock = connection->connectionMutex->LockScoped();
		HandleFcgiRequest(server_, *this, request);
		connection->ReleaseHeldLock();
	}

	// A stop closes a connection whose answers are done instead of keeping it.
	bool stopCloses = false;
	if (completed && keepConnection && g_stopPhase.load() != kServing)
	{
		ScopedLockGuard guard(connection->connectionMutex->LockScoped());
		stopCloses = connection->driver->BetweenRequests();
	}
	if (completed && (!keepConnection || stopCloses))
	{
		keepConnection = true;
		CloseConnection(connection);
		return false;
	}
	return true;
}

// CFCGIListener

CFCGIListener::CFCGIListener(IServer& server, int workerCount, uint16_t port)
	: server_(server), selectThreadsMutex_(server.NewMutex()), workerCount_(workerCount)
{
	SetFcgiLimits(FcgiLimitsFromParameters(server));
	failed = false;
	server.Log("Creating SOCKET...", LL_INFO);
	listenSocket_ = platform::CreateTcpSocket();
	if (listenSocket_ == platform::kInvalidSocket)
	{
		server.Log("Creating SOCKET failed", LL_ERROR);
		failed = true;
		return;
	}
	server.Log("done.", LL_INFO);
	if (!platform::SetReuseAddress(listenSocket_))
	{
		server.Log("Failed setting SO_REUSEADDR for port " + std::to_string(port), LL_ERROR);
		failed = true;
		return;
	}
	if (!platform::BindAllInterfaces(listenSocket_, port))
	{
		server.Log("Failed binding SOCKET to Port " + std::to_string(port), LL_ERROR);
		failed = true;
		return;
	}
	if (!platform::ListenOn(listenSocket_, kBacklog))
	{
		server.Log("Failed listening on port " + std::to_string(port), LL_ERROR);
		failed = true;
		return;
	}
	server.Log("Server started up sucessfully!", LL_INFO);
}

uint16_t CFCGIListener::Port() const
{
	return platform::LocalPort(listenSocket_);
}

bool CFCGIListener::Stop()
{
	// Connections the kernel completed already would be reset with the
	// socket: their requests are in flight too, so they are taken first.
	for (int i = 0; i < kBacklog && listenSocket_ != platform::kInvalidSocket; ++i)
	{
		platform::PollEntry entry{listenSocket_, false};
		if (platform::PollReadable(&entry, 1, 0) <= 0 || !entry.readable)
			break;
		AcceptClient(0);
	}
	stopped_ = true;
	if (listenSocket_ != platform::kInvalidSocket)
	{
		platform::CloseSocket(listenSocket_);
		listenSocket_ = platform::kInvalidSocket;
	}
	const int64_t timeoutMs = CurrentFcgiLimits().stopTimeoutMs;
	const int64_t deadline = platform::TickCountMs() + timeoutMs;
	g_stopPhase.store(kStopping);
	WakeSelectThreads();
	for (;;)
	{
		if (TotalClients() == 0)
			return true;
		if (platform::TickCountMs() >= deadline)
			break;
		server_.SleepMs(kStopPollMs);
	}
	g_stopPhase.store(kStopCut);
	WakeSelectThreads();
	const size_t left = TotalClients();
	server_.Log("Stopping: " + std::to_string(left) + " FastCGI connections still busy after " +
		std::to_string(timeoutMs) + " ms were cut", LL_WARNING);
	// Those no worker holds are closed within a pass of their select thread.
	server_.SleepMs(2 * kStopPassMs);
	return false;
}

size_t CFCGIListener::TotalClients()
{
	size_t total = 0;
	for (size_t count : ClientCounts())
		total += count;
	return total;
}

void CFCGIListener::WakeSelectThreads()
{
	std::vector<CSelectThread*> threads;
	{
		ScopedLockGuard guard(selectThreadsMutex_->LockScoped());
		threads = selectThreads_;
	}
	for (CSelectThread* t : threads)
		t->Wake();
}

void CFCGIListener::AcceptClient(int timeoutMs)
{
	IServer& server = server_;
	if (failed || stopped_)
	{
		// Not listening: the wait would fail at once and the caller's loop spin.
		server.SleepMs(static_cast<unsigned>(timeoutMs > 0 ? timeoutMs : 0));
		return;
	}
	platform::PollEntry entry{listenSocket_, false};
	if (platform::PollReadable(&entry, 1, timeoutMs) <= 0 || !entry.readable)
		return;
	const int socket = platform::AcceptConnection(listenSocket_);
	if (socket == platform::kInvalidSocket)
	{
		// While descriptors run short the same failure repeats every pause;
		// one line says it. The select threads go on serving meanwhile.
		if (!acceptFailing_)
			server.Log("Accepting client failed", LL_ERROR);
		acceptFailing_ = true;
		server.SleepMs(kAcceptRetryMs);
		return;
	}
	acceptFailing_ = false;

	CClientConnection* connection = new CClientConnection;
	connection->connectionMutex = server.NewMutex();
	connection->serial = g_nextSerial++;
	const FcgiLimits limits = CurrentFcgiLimits();
	connection->idleSince = platform::TickCountMs();
	connection->idleTimeoutMs = limits.idleTimeoutMs;
	connection->requestTimeoutMs = limits.requestTimeoutMs;
	{
		ScopedLockGuard guard(connection->connectionMutex->LockScoped());
		connection->socket = socket;
		connection->outputCallback = new OutputCallback(socket, &server, limits.sendTimeoutMs);
		connection->driver = new FCGIProtocolDriver(connection->outputCallback, &server, limits);
		// A request the driver terminates must not stay queued here.
		connection->driver->SetTerminateHook([connection](FCGIRequest* request) {
			ScopedLockGuard hold(connection->connectionMutex->LockScoped());
			auto& ready = connection->readyRequests;
			for (auto it = ready.begin(); it != ready.end();)
				it = (*it == request) ? ready.erase(it) : it + 1;
		});
	}
	platform::SetNoDelay(socket);
	AddClient(connection);
}

void CFCGIListener::AddClient(CClientConnection* connection)
{
	for (CSelectThread* thread : selectThreads_)
	{
		if (thread->ClientCount() != CSelectThread::kMaxClients && thread->AddClient(connection))
			return;
	}
	CSelectThread* thread = new CSelectThread(server_, static_cast<unsigned>(workerCount_ < 0 ? 0 : workerCount_));
	thread->AddClient(connection);
	{
		ScopedLockGuard guard(selectThreadsMutex_->LockScoped());
		selectThreads_.push_back(thread);
	}
	server_.StartThread(thread);
}

std::vector<size_t> CFCGIListener::ClientCounts()
{
	std::vector<CSelectThread*> threads;
	{
		ScopedLockGuard guard(selectThreadsMutex_->LockScoped());
		threads = selectThreads_;
	}
	std::vector<size_t> counts;
	for (CSelectThread* t : threads)
		counts.push_back(t->ClientCount());
	return counts;
}
