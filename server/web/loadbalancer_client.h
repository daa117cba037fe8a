// CLoadbalancerClient: announces this host to a load balancer (Server's
// --loadbalancer) and answers its pings for as long as the connection lasts;
// after a lost connection it connects again every 50 ms.
//
// One thread of its own (IServer::StartThread); the object is never freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/interface/IThread.h"

class IServer;

class CLoadbalancerClient : public IThread
{
public:
	// lbPort and serverPort are used as 16-bit ports.
	CLoadbalancerClient(IServer& server, const std::string& lbAddress, int lbPort, int lbWeight, int serverPort);

	// The thread body. Ends when the first connection cannot be made; later
	// losses are retried without end (until Stop).
	void Run() override;

	// The 7-byte hello: 0x02, the weight (32-bit little-endian), the port
	// (16-bit little-endian).
	static std::string HelloMessage(int weight, int serverPort);
	// Dotted address, else the first address of a name look-up, else 0
	// (network byte order).
	static uint32_t ResolveHost(const std::string& text);

	// Any thread (tests, shutdown): the thread ends instead of its next reconnect.
	void Stop() { stopRequested_ = true; }

private:
	// Connects and sends the hello; -1 after a failure (logged).
	int ConnectAndGreet();
	// Answers pings until the connection is lost.
	void ServeConnection(int socket);

	IServer& server_;
	std::string lbAddress_;
	int lbPort_;
	int lbWeight_;
	int serverPort_;
	std::atomic<bool> stopRequested_{false};
};
