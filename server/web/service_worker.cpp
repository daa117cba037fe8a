/*
 * Runs one worker thread of a stream service. The acceptor hands it sockets through QueueClient,
 * and Run adopts them under pendingMutex_, wrapping each in a CStreamPipe and a client made by the
 * service. Each pass runs every client once and drops those whose Run returns false. It then polls
 * up to 64 clients that want to read for 10 ms and calls OnReadable on the ready ones. With no
 * clients the thread sleeps on pendingSignal_ until a socket is queued. clientCount_ counts queued
 * and served clients alike, and pendingMutex_ is taken before countMutex_.
 */
#include "server/web/service_worker.h"

#include <cstdlib>

#include "server/interface/ICondition.h"
#include "server/interface/IMutex.h"
#include "server/interface/IServer.h"
#include "server/interface/IStreamService.h"
#include "server/interface/IStreamServiceClient.h"
#include "server/interface/ScopedLockGuard.h"
#include "platform/tcp_listener.h"
#include "server/web/stream_pipe.h"

namespace
{
const int kDefaultClientsPerWorker = 20;
const size_t kMaxReadSet = 64;
const int kPassWaitMs = 10;
}

CServiceWorker::CServiceWorker(IServer& server, IStreamService* service, const std::string& name,
	IPipe* exitPipe, int limit)
	: server_(server),
	  service_(service),
	  serviceName_(name),
	  exitPipe_(exitPipe),
	  maxClients_(limit),
	  pendingMutex_(server.NewMutex()),
	  countMutex_(server.NewMutex()),
	  pendingSignal_(server.NewCondition())
{
	// A limit below 1 takes the server parameter max_worker_clients, or 20 when that parameter is
	// empty.
	if (maxClients_ < 1)
	{
		const std::string configured = server_.GetParameter("max_worker_clients");
		maxClients_ = configured.empty() ? kDefaultClientsPerWorker : std::atoi(configured.c_str());
	}
}

void CServiceWorker::QueueClient(SOCKET_HANDLE socket, const std::string& peer)
{
	ScopedLockGuard pending(pendingMutex_->LockScoped());
	pendingSockets_.emplace_back(socket, peer);
	pendingSignal_->NotifyAll();
	// Counted at queue time, so the acceptor's next FreeSlots call sees this socket before the
	// worker adopts it.
	ScopedLockGuard count(countMutex_->LockScoped());
	++clientCount_;
}

int CServiceWorker::FreeSlots()
{
	ScopedLockGuard count(countMutex_->LockScoped());
	return maxClients_ - clientCount_;
}

void CServiceWorker::AdoptNewClients()
{
	for (const auto& pending : pendingSockets_)
	{
		CStreamPipe* pipe = new CStreamPipe(pending.first);
		IStreamServiceClient* client = service_->NewClient();
		client->Init(workerThreadId_, pipe, pending.second);
		serviceClients_.emplace_back(client, pipe);
	}
	pendingSockets_.clear();
}

void CServiceWorker::RemoveClient(size_t i)
{
	ScopedLockGuard pending(pendingMutex_->LockScoped());
	IStreamServiceClient* client = serviceClients_[i].first;
	CStreamPipe* pipe = serviceClients_[i].second;
	// A pipe the client keeps is the plug-in's to release.
	if (client->ShouldClosePipe())
		pipe->Release();
	service_->DeleteClient(client);
	serviceClients_.erase(serviceClients_.begin() + static_cast<std::ptrdiff_t>(i));
	ScopedLockGuard count(countMutex_->LockScoped());
	--clientCount_;
}

bool CServiceWorker::WaitAndDispatchReads()
{
	platform::PollEntry readSet[kMaxReadSet];
	size_t wanted = 0;
	for (const auto& served : serviceClients_)
	{
		// Only the first 64 clients that want to read are polled in a pass; later ones are not
		// polled in that pass.
		if (wanted == kMaxReadSet)
			break;
		if (served.first->WantsRead())
			readSet[wanted++] = platform::PollEntry{served.second->GetSocket(), false};
	}
	// False tells Run that nothing was polled, so Run sleeps 10 ms itself instead of looping at
	// once.
	if (wanted == 0)
		return false;
	// A failed wait or no ready socket just ends the pass.
	if (platform::PollReadable(readSet, wanted, kPassWaitMs) <= 0)
		return true;
	// Matched by socket number: OnReadable of one client may close another's socket.
	for (size_t i = 0; i < serviceClients_.size(); ++i)
	{
		const SOCKET_HANDLE socket = serviceClients_[i].second->GetSocket();
		for (size_t k = 0; k < wanted; ++k)
		{
			if (readSet[k].readable && readSet[k].fd == socket && socket != platform::kInvalidSocket)
			{
				serviceClients_[i].first->OnReadable();
				break;
			}
		}
	}
	return true;
}

void CServiceWorker::Run()
{
	workerThreadId_ = server_.GetThreadID();
	for (;;)
	{
		{
			ScopedLockGuard pending(pendingMutex_->LockScoped());
			AdoptNewClients();
		}
		if (serviceClients_.empty())
		{
			ScopedLockGuard pending(pendingMutex_->LockScoped());
			// Checked under the lock QueueClient notifies under, so a socket queued since the
			// adoption above is not slept through.
			if (pendingSockets_.empty())
				pendingSignal_->Wait(&pending, -1);
			continue;
		}
		for (size_t i = 0; i < serviceClients_.size();)
		{
			if (serviceClients_[i].first->Run())
				++i;
			else
				RemoveClient(i);  // the next pair moves up into position i
		}
		if (!WaitAndDispatchReads())
			server_.SleepMs(kPassWaitMs);
	}
}
