// CServiceAcceptor: the accepting thread of one stream service
// (IServer::StartStreamService). It opens the port in its constructor, accepts
// connections for the life of the process and hands each to the first
// CServiceWorker with a free slot, starting a new worker when all are full.
//
// Kept by the server for the life of the process, never freed; its workers too.
#pragma once

#include <string>
#include <vector>

#include "server/interface/IThread.h"
#include "server/interface/Types.h"
#include "platform/clock.h"
#include "platform/tcp_listener.h"

class CServiceWorker;
class IPipe;
class IServer;
class IStreamService;

class CServiceAcceptor : public IThread
{
public:
	// Opens the port on the calling thread: bindMode 0 binds 127.0.0.1, any other
	// value every IPv4 address. A failure is logged and leaves Failed() true.
	// Its pauses, its workers' and their pipes' time run on clock, which
	// outlives them.
	CServiceAcceptor(IServer& server, IStreamService* service, const std::string& name, unsigned short port,
		int clientsPerWorker, int bindMode, platform::Clock& clock);
	CServiceAcceptor(const CServiceAcceptor&) = delete;
	CServiceAcceptor& operator=(const CServiceAcceptor&) = delete;

	// The accept loop (IServer::StartThread). Returns at once when the port
	// failed to open; otherwise only when its wait fails, after writing "ok"
	// into the exit pipe. A failed accept (no descriptor left) pauses 50 ms
	// and is logged once per run of failures.
	void Run() override;

	// Acceptor thread: queues the socket to the first worker with a free slot,
	// or to a new worker.
	void AssignClient(SOCKET_HANDLE socket, const std::string& peer);

	bool Failed() const { return failed_; }

private:
	// A port that failed to open: its socket is closed at once.
	void CloseFailedSocket();

	IServer& server_;
	platform::Clock& clock_;
	IStreamService* service_;  // not owned
	std::string serviceName_;
	[[maybe_unused]] unsigned short port_;
	int clientsPerWorker_;
	IPipe* exitPipe_;
	SOCKET_HANDLE listenSocket_ = platform::kInvalidSocket;
	bool failed_ = false;
	int failedAccepts_ = 0;  // accepts failed in a row; acceptor thread only
	std::vector<CServiceWorker*> serviceWorkers_;  // creation order; acceptor thread only
};
