// CServiceAcceptor: the accepting thread of one stream service
// (IServer::StartStreamService). It opens the port in its constructor, accepts
// connections for the life of the process and hands each to the first
// CServiceWorker with a free slot, starting a new worker when all are full.
// A client for which no worker thread can be made (the system allows no more
// threads) is refused: its socket is closed, one error line says when that
// starts ("NAME: Refusing clients: starting a worker thread failed (...)"),
// one info line with the count when a worker starts again.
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
class ThreadStarter;

class CServiceAcceptor : public IThread
{
public:
	// Opens the port on the calling thread: bindMode 0 binds 127.0.0.1, any other
	// value every IPv4 address. A failure is logged and leaves Failed() true.
	// Its own thread and its workers' are started with threads; its pauses,
	// its workers' and their pipes' time run on clock. Both must outlive it.
	CServiceAcceptor(IServer& server, ThreadStarter& threads, IStreamService* service, const std::string& name,
		unsigned short port, int clientsPerWorker, int bindMode, platform::Clock& clock);
	CServiceAcceptor(const CServiceAcceptor&) = delete;
	CServiceAcceptor& operator=(const CServiceAcceptor&) = delete;

	// Starts the accept loop on a thread of its own. When no thread can be
	// made: logs it, closes the port and leaves Failed() true (false returned).
	// Once, from the thread that made it.
	bool StartAccepting();

	// The accept loop (StartAccepting). Returns at once when the port
	// failed to open; otherwise only when its wait fails, after writing "ok"
	// into the exit pipe. A failed accept (no descriptor left) pauses 50 ms
	// and is logged once per run of failures ("NAME: Accepting client failed
	// (error 24: Too many open files)"), with the count when it works again.
	void Run() override;

	// Acceptor thread: queues the socket to the first worker with a free slot,
	// or to a new worker.
	void AssignClient(SOCKET_HANDLE socket, const std::string& peer);

	bool Failed() const { return failed_; }

private:
	// A port that failed to open: its socket is closed at once.
	void CloseFailedSocket();

	IServer& server_;
	ThreadStarter& threads_;
	platform::Clock& clock_;
	IStreamService* service_;  // not owned
	std::string serviceName_;
	[[maybe_unused]] unsigned short port_;
	int clientsPerWorker_;
	IPipe* exitPipe_;
	SOCKET_HANDLE listenSocket_ = platform::kInvalidSocket;
	bool failed_ = false;
	int failedAccepts_ = 0;  // accepts failed in a row; acceptor thread only
	int refusedClients_ = 0;  // clients refused in a row for want of a worker thread; acceptor thread only
	std::vector<CServiceWorker*> serviceWorkers_;  // creation order; acceptor thread only
};
