#include "server/web/streams/service_worker.h"

#include <cstdlib>

#include "server/interface/ICondition.h"
#include "server/interface/IMutex.h"
#include "server/interface/IServer.h"
#include "server/interface/IStreamService.h"
#include "server/interface/IStreamServiceClient.h"
#include "server/interface/ScopedLockGuard.h"
#include "platform/tcp_listener.h"
#include "server/web/streams/stream_pipe.h"

namespace
{
const int kDefaultClientsPerWorker = 20;
const int kPassWaitMs = 10;
}

CServiceWorker::CServiceWorker(IServer& server, IStreamService* service, const std::string& name,
	IPipe* exitPipe, int limit, platform::Clock& clock)
	: server_(server),
	  clock_(clock),
	  service_(service),
	  serviceName_(name),
	  exitPipe_(exitPipe),
	  maxClients_(limit),
	  pendingMutex_(server.NewMutex()),
	  countMutex_(server.NewMutex()),
	  pendingSignal_(server.NewCondition())
{
	if (maxClients_ < 1)
	{
		const std::string configured = server_.GetParameter("max_worker_clients");
		maxClients_ = configured.empty() ? kDefaultClientsPerWorker : std::atoi(configured.c_str());
		// A worker with no slot would still get the connection it was made for:
		// one thread per connection. A value that gives none keeps the default.
		if (maxClients_ < 1)
			maxClients_ = kDefaultClientsPerWorker;
	}
}

CServiceWorker::~CServiceWorker()
{
	server_.ReleaseObject(pendingSignal_);
}

void CServiceWorker::QueueClient(SOCKET_HANDLE socket, const std::string& peer)
{
	HostLock pending(pendingMutex_);
	pendingSockets_.emplace_back(socket, peer);
	pendingSignal_->NotifyAll();
	HostLock count(countMutex_);
	++clientCount_;
}

int CServiceWorker::FreeSlots()
{
	HostLock count(countMutex_);
	return maxClients_ - clientCount_;
}

void CServiceWorker::AdoptNewClients()
{
	for (const auto& pending : pendingSockets_)
	{
		CStreamPipe* pipe = new CStreamPipe(pending.first, clock_);
		IStreamServiceClient* client = service_->NewClient();
		client->Init(workerThreadId_, pipe, pending.second);
		serviceClients_.emplace_back(client, pipe);
	}
	pendingSockets_.clear();
}

void CServiceWorker::RemoveClient(size_t i)
{
	HostLock pending(pendingMutex_);
	IStreamServiceClient* client = serviceClients_[i].first;
	CStreamPipe* pipe = serviceClients_[i].second;
	// A pipe the client keeps is the plug-in's to release.
	if (client->ShouldClosePipe())
		pipe->Release();
	service_->DeleteClient(client);
	serviceClients_.erase(serviceClients_.begin() + static_cast<std::ptrdiff_t>(i));
	HostLock count(countMutex_);
	--clientCount_;
}

bool CServiceWorker::WaitAndDispatchReads()
{
	// Every client that wants to read is watched: poll() has no cap, and a
	// client left out of the set would be accepted and never read.
	readSet_.clear();
	readers_.clear();
	for (size_t i = 0; i < serviceClients_.size(); ++i)
	{
		if (serviceClients_[i].first->WantsRead())
		{
			readSet_.push_back(platform::PollEntry{serviceClients_[i].second->GetSocket(), false});
			readers_.push_back(i);
		}
	}
	if (readSet_.empty())
		return false;
	// A failed wait or no ready socket just ends the pass.
	if (platform::PollReadable(readSet_.data(), readSet_.size(), kPassWaitMs) <= 0)
		return true;
	for (size_t k = 0; k < readSet_.size(); ++k)
	{
		// The socket is looked at again: OnReadable of one client may close another's.
		const SOCKET_HANDLE socket = serviceClients_[readers_[k]].second->GetSocket();
		if (readSet_[k].readable && readSet_[k].fd == socket && socket != platform::kInvalidSocket)
			serviceClients_[readers_[k]].first->OnReadable();
	}
	return true;
}

void CServiceWorker::Run()
{
	workerThreadId_ = server_.GetThreadID();
	for (;;)
	{
		{
			HostLock pending(pendingMutex_);
			AdoptNewClients();
		}
		if (serviceClients_.empty())
		{
			HostLock pending(pendingMutex_);
			if (pendingSockets_.empty())
				pending.Wait(*pendingSignal_, -1);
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
			clock_.SleepMs(kPassWaitMs);
	}
}
