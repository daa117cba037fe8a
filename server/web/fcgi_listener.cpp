#include "web/fcgi_listener.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "interface/ILock.h"
#include "interface/ScopedLockGuard.h"
#include "platform/clock.h"
#include "quenlix.h"
#include "web/fcgi_limits.h"
#include "web/fcgi_protocol_driver.h"
#include "web/fcgi_request_handler.h"

namespace
{
// One receive takes up to 64 KiB; the driver is fed 2000 bytes at a time, and
// after each slice the requests it made complete are run, as if the bytes had
// come in receives of that size.
const size_t kReceiveSize = 65536;
const size_t kSliceSize = 2000;
const size_t kMaxWaitSockets = 64;
const int kAcceptRetryMs = 50;

// Process-wide; made by InitSelectThreadStatics and never destroyed, so that
// threads still running at process exit never see them torn down.
struct WorkQueue
{
	IMutex* mutex = nullptr;
	ICondition* condition = nullptr;
	std::deque<CClientConnection*> connections;  // GUARDED_BY(mutex)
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

std::atomic<uint64_t> g_nextSerial{1};

IServer& Server()
{
	return *TheServer();
}

// What a select thread waits on: the snapshot of one client.
struct Watched
{
	CClientConnection* client;
	uint64_t serial;
};
}  // namespace

void InitSelectThreadStatics()
{
	TheWorkerList().mutex = Server().NewMutex();
	TheWorkQueue().mutex = Server().NewMutex();
	TheWorkQueue().condition = Server().NewCondition();
}

// CClientConnection

void CClientConnection::QueueForWork()
{
	{
		ScopedLockGuard guard(connectionMutex->LockScoped());
		if (busy.exchange(true))
			return;
	}
	WorkQueue& queue = TheWorkQueue();
	{
		ScopedLockGuard guard(queue.mutex->LockScoped());
		queue.connections.push_back(this);
	}
	// Outside the lock, so the woken worker does not block on it at once; a
	// worker that found the queue empty is already waiting, so none is missed.
	queue.condition->NotifyOne();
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

CSelectThread::CSelectThread(unsigned workerCount)
	: clientsMutex_(Server().NewMutex()), clientsChanged_(Server().NewCondition())
{
	WorkerList& list = TheWorkerList();
	ScopedLockGuard guard(list.mutex->LockScoped());
	if (!list.workers.empty())
		return;
	for (unsigned i = 0; i < workerCount; ++i)
	{
		CWorkerThread* worker = new CWorkerThread;
		list.workers.push_back(worker);
		Server().StartThread(worker);
	}
}

size_t CSelectThread::ClientCount()
{
	ScopedLockGuard guard(clientsMutex_->LockScoped());
	return clients_.size();
}

bool CSelectThread::AddClient(CClientConnection* client)
{
	ScopedLockGuard guard(clientsMutex_->LockScoped());
	if (clients_.size() == kMaxClients)
		return false;
	client->owner = this;
	clients_.push_back(client);
	clientsChanged_->NotifyOne();
	Wake();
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
		client->Close();
		Server().ReleaseObject(client->connectionMutex);
		delete client;
		return true;
	}
	return false;
}

void CSelectThread::GiveBack(CClientConnection* client)
{
	{
		// busy changes under clientsMutex: a select thread that saw every client
		// busy is already waiting when this wakes it, so no wake-up is lost.
		ScopedLockGuard guard(clientsMutex_->LockScoped());
		{
			ScopedLockGuard connection(client->connectionMutex->LockScoped());
			client->busy = false;
		}
		Wake();
	}
	clientsChanged_->NotifyOne();
}

void CSelectThread::Wake()
{
	// A thread waiting on the condition needs no signal, and one that is
	// building its wait set sees the change itself.
	if (polling_)
	{
		polling_ = false;
		wakeup_.Signal();
	}
}

int64_t CSelectThread::CloseExpired(int64_t now)
{
	int64_t next = INT64_MAX;
	std::vector<CClientConnection*> expired;
	for (CClientConnection* c : clients_)
	{
		if (c->busy)
			continue;
		const int64_t deadline = c->Deadline();
		if (deadline <= now)
			expired.push_back(c);
		else
			next = std::min(next, deadline);
	}
	for (CClientConnection* c : expired)
		RemoveClient(c);
	return next;
}

bool CSelectThread::AllBusy() const
{
	for (CClientConnection* c : clients_)
		if (!c->busy)
			return false;
	return true;
}

void CSelectThread::Run()
{
	std::vector<Watched> watched;
	std::vector<platform::PollEntry> entries;
	for (;;)
	{
		watched.clear();
		entries.clear();
		int64_t deadline = INT64_MAX;
		{
			ScopedLockGuard guard(clientsMutex_->LockScoped());
			polling_ = false;
			for (;;)
			{
				deadline = CloseExpired(platform::TickCountMs());
				if (!clients_.empty() && !AllBusy())
					break;
				clientsChanged_->Wait(&guard, -1);
			}
			for (CClientConnection* c : clients_)
			{
				if (c->busy)
					continue;
				watched.push_back({c, c->serial});
				entries.push_back({c->socket, false});
				if (watched.size() == kMaxWaitSockets)
					break;
			}
			// From here on a given-back or added client signals the wake-up.
			polling_ = true;
		}
		if (wakeup_.fd() >= 0)
			entries.push_back({wakeup_.fd(), false});

		// Without a wake-up descriptor, changes are seen within 10 ms.
		int timeoutMs = wakeup_.fd() >= 0 ? -1 : 10;
		if (deadline != INT64_MAX)
		{
			const int64_t left = std::max<int64_t>(0, deadline - platform::TickCountMs());
			const int untilDeadline = static_cast<int>(std::min<int64_t>(left, INT_MAX));
			timeoutMs = timeoutMs < 0 ? untilDeadline : std::min(timeoutMs, untilDeadline);
		}
		const int ready = platform::PollReadable(entries.data(), entries.size(), timeoutMs);
		if (ready > 0)
		{
			if (wakeup_.fd() >= 0 && entries.back().readable)
				wakeup_.Drain();
			ScopedLockGuard guard(clientsMutex_->LockScoped());
			for (size_t i = 0; i < watched.size(); ++i)
			{
				if (!entries[i].readable)
					continue;
				// Only a client still held, the same one that was watched.
				for (CClientConnection* c : clients_)
				{
					if (c == watched[i].client && c->serial == watched[i].serial)
					{
						if (!c->busy)
							c->QueueForWork();
						break;
					}
				}
			}
		}
		else if (ready < 0)
		{
			const int code = platform::LastSocketError();
			std::string text;
			switch (code)
			{
			case EBADF: text = "Select error: EBADF"; break;
			case EINTR: text = "Select error: EINTR"; break;
			case ENOMEM: text = "Select error: ENOMEM"; break;
			default: text = "Select error: " + std::to_string(code); break;
			}
			Server().Log(text, LL_ERROR);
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
			while (queue.connections.empty())
				queue.condition->Wait(&guard, -1);
			connection = queue.connections.front();
			queue.connections.pop_front();
		}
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
		Server().IncrementRequestCount();
		connection->heldLock = connection->connectionMutex->LockScoped();
		HandleFcgiRequest(Server(), *this, request);
		connection->ReleaseHeldLock();
	}

	if (completed && !keepConnection)
	{
		keepConnection = true;
		CloseConnection(connection);
		return false;
	}
	return true;
}

// CFCGIListener

CFCGIListener::CFCGIListener(int workerCount, uint16_t port)
	: selectThreadsMutex_(Server().NewMutex()), workerCount_(workerCount)
{
	IServer& server = Server();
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

void CFCGIListener::AcceptClient(int timeoutMs)
{
	IServer& server = Server();
	if (failed)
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
	CSelectThread* thread = new CSelectThread(static_cast<unsigned>(workerCount_ < 0 ? 0 : workerCount_));
	thread->AddClient(connection);
	{
		ScopedLockGuard guard(selectThreadsMutex_->LockScoped());
		selectThreads_.push_back(thread);
	}
	Server().StartThread(thread);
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
