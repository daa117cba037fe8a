#include "web/fcgi_listener.h"

#include <cerrno>
#include <string>

#include "interface/ILock.h"
#include "interface/ScopedLockGuard.h"
#include "quenlix.h"
#include "web/fcgi_protocol_driver.h"
#include "web/fcgi_request_handler.h"

namespace
{
const size_t kReceiveSize = 2000;
const size_t kMaxWaitSockets = 64;
const int kSelectTimeoutMs = 10;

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
	wakeup_.Signal();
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
		ScopedLockGuard connection(client->connectionMutex->LockScoped());
		client->busy = false;
	}
	clientsChanged_->NotifyOne();
	wakeup_.Signal();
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
		{
			ScopedLockGuard guard(clientsMutex_->LockScoped());
			while (clients_.empty() || AllBusy())
				clientsChanged_->Wait(&guard, -1);
			// Every change from here on signals again, so none is missed.
			wakeup_.Drain();
			for (CClientConnection* c : clients_)
			{
				if (c->busy)
					continue;
				watched.push_back({c, c->serial});
				entries.push_back({c->socket, false});
				if (watched.size() == kMaxWaitSockets)
					break;
			}
		}
		if (wakeup_.fd() >= 0)
			entries.push_back({wakeup_.fd(), false});

		const int ready = platform::PollReadable(entries.data(), entries.size(), kSelectTimeoutMs);
		if (ready > 0)
		{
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

	FCGIRequest* taken = nullptr;
	bool broken = false;
	connection->heldLock = connection->connectionMutex->LockScoped();
	try
	{
		connection->driver->FeedInput(buffer, static_cast<size_t>(received));
		taken = connection->driver->TakeReadyRequest();
	}
	catch (...)
	{
		broken = true;
	}
	connection->ReleaseHeldLock();
	if (broken)
	{
		CloseConnection(connection);
		return;
	}
	if (taken != nullptr)
	{
		ScopedLockGuard guard(connection->connectionMutex->LockScoped());
		connection->readyRequests.push_back(taken);
	}

	while (FCGIRequest* request = connection->PopReadyRequest())
	{
		Server().IncrementRequestCount();
		connection->heldLock = connection->connectionMutex->LockScoped();
		HandleFcgiRequest(*this, request);
		connection->ReleaseHeldLock();
	}

	if (!keepConnection)
	{
		keepConnection = true;
		CloseConnection(connection);
		return;
	}
	connection->owner->GiveBack(connection);
}

// CFCGIListener

CFCGIListener::CFCGIListener(int workerCount, uint16_t port)
	: selectThreadsMutex_(Server().NewMutex()), workerCount_(workerCount)
{
	IServer& server = Server();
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
		server.Log("Accepting client failed", LL_ERROR);
		server.SleepMs(1000);
		return;
	}

	CClientConnection* connection = new CClientConnection;
	connection->connectionMutex = server.NewMutex();
	connection->serial = g_nextSerial++;
	{
		ScopedLockGuard guard(connection->connectionMutex->LockScoped());
		connection->socket = socket;
		connection->outputCallback = new OutputCallback(socket);
		connection->driver = new FCGIProtocolDriver(connection->outputCallback);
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
