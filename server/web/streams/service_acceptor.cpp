#include "server/web/streams/service_acceptor.h"

#include "common/string_util.h"
#include "server/interface/IPipe.h"
#include "server/interface/IServer.h"
#include "platform/file_io.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "server/threads/thread_starter.h"
#include "server/web/streams/service_worker.h"

namespace
{
const int kListenBacklog = 10000;
const int kAcceptWaitMs = 100 * 1000;
const int kSocketBufferBytes = 0x80000;
// As the FastCGI port: with descriptors used up the listening socket stays
// readable, so a failed accept waits this long before the next try.
const unsigned kAcceptRetryMs = 50;
}

CServiceAcceptor::CServiceAcceptor(IServer& server, ThreadStarter& threads, IStreamService* service,
	const std::string& name, unsigned short port, int clientsPerWorker, int bindMode, platform::Clock& clock)
	: server_(server),
	  threads_(threads),
	  clock_(clock),
	  service_(service),
	  serviceName_(name),
	  port_(port),
	  clientsPerWorker_(clientsPerWorker),
	  exitPipe_(server.NewMemoryPipe())
{
	const std::string portText = IntToString(port);
	// Its listen's failure is not looked at: it says it started up either way.
	switch (platform::OpenListeningSocket(port, bindMode != 0, kListenBacklog, &listenSocket_))
	{
	case platform::ListenStep::Create:
		server_.Log(serviceName_ + ": Creating SOCKET failed", LL_ERROR);
		failed_ = true;
		return;
	case platform::ListenStep::ReuseAddress:
		server_.Log("Failed setting SO_REUSEADDR for port " + portText, LL_ERROR);
		failed_ = true;
		CloseFailedSocket();
		return;
	case platform::ListenStep::Bind:
		server_.Log(serviceName_ + ": Failed binding SOCKET to Port " + portText, LL_ERROR);
		failed_ = true;
		CloseFailedSocket();
		return;
	case platform::ListenStep::Listen:
	case platform::ListenStep::Done:
		break;
	}
	server_.Log(serviceName_ + ": Server started up sucessfully!", LL_INFO);
}

void CServiceAcceptor::CloseFailedSocket()
{
	// The acceptor is never freed: a socket that will never listen would stay
	// open for the life of the process, one per failed start.
	platform::CloseSocket(listenSocket_);
	listenSocket_ = platform::kInvalidSocket;
}

bool CServiceAcceptor::StartAccepting()
{
	std::string failure;
	if (threads_.Start(this, &failure))
		return true;
	if (!failed_)
	{
		server_.Log(serviceName_ + ": Starting the accepting thread failed (" + failure +
			"): the service accepts no connections", LL_ERROR);
		failed_ = true;
		CloseFailedSocket();
	}
	return false;
}

void CServiceAcceptor::Run()
{
	if (failed_)
		return;
	for (;;)
	{
		const platform::WaitResult wait = platform::WaitReadable(listenSocket_, kAcceptWaitMs);
		if (wait == platform::WaitResult::Failed)
		{
			server_.Log("Select error in CServiceAcceptor Thread.", LL_ERROR);
			break;
		}
		if (wait == platform::WaitResult::TimedOut)
			continue;
		const SOCKET_HANDLE client = platform::AcceptConnection(listenSocket_);
		if (client == platform::kInvalidSocket)
		{
			// The same failure repeats every pause while it lasts: one line
			// when it starts, one with the count when accepting works again.
			const int error = platform::LastSocketError();
			if (failedAccepts_++ == 0)
				server_.Log(serviceName_ + ": Accepting client failed (error " + IntToString(error) + ": " +
					platform::ErrorText(error) + ")", LL_ERROR);
			clock_.SleepMs(kAcceptRetryMs);
			continue;
		}
		if (failedAccepts_ > 0)
		{
			server_.Log(serviceName_ + ": Accepting clients again after " + IntToString(failedAccepts_) +
				" failed tries", LL_INFO);
			failedAccepts_ = 0;
		}
		platform::SetBufferSizes(client, kSocketBufferBytes);
		AssignClient(client, platform::PeerAddress(client));
	}
	server_.Log("ServiceAcceptor finished", LL_DEBUG);
	exitPipe_->Write(std::string("ok"), -1);
}

void CServiceAcceptor::AssignClient(SOCKET_HANDLE socket, const std::string& peer)
{
	for (CServiceWorker* worker : serviceWorkers_)
	{
		if (worker->FreeSlots() > 0)
		{
			worker->QueueClient(socket, peer);
			return;
		}
	}
	server_.Log(serviceName_ + ": No available slots... starting new Worker", LL_DEBUG);
	CServiceWorker* worker = new CServiceWorker(server_, service_, serviceName_, exitPipe_, clientsPerWorker_, clock_);
	std::string failure;
	if (!threads_.Start(worker, &failure))
	{
		// The client is refused, not the service: the next one may find a
		// slot again, or a thread. Each would fail alike while the system
		// refuses threads: one line when it starts, the count when it ends.
		delete worker;
		platform::CloseSocket(socket);
		if (refusedClients_++ == 0)
			server_.Log(serviceName_ + ": Refusing clients: starting a worker thread failed (" + failure + ")",
				LL_ERROR);
		return;
	}
	if (refusedClients_ > 0)
	{
		server_.Log(serviceName_ + ": Worker threads start again after " + IntToString(refusedClients_) +
			" refused clients", LL_INFO);
		refusedClients_ = 0;
	}
	serviceWorkers_.push_back(worker);
	worker->QueueClient(socket, peer);
}
