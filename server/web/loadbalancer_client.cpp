/*
 * Announces this host to a load balancer and echoes its pings back. Run makes one first connection
 * and ends the thread if it fails. Otherwise it loops: serve the link until it drops, close it,
 * then sleep 50 ms and reconnect until a connection succeeds or Stop is seen. ConnectAndGreet
 * sends the hello right after connecting.
 */
#include "server/web/loadbalancer_client.h"

#include "server/interface/IServer.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace
{
const char kHelloType = 0x02;
const char kPingByte = 0x20;
const size_t kReceiveSize = 100;
const unsigned int kReconnectDelayMs = 50;
}

CLoadbalancerClient::CLoadbalancerClient(IServer& server, const std::string& lbAddress, int lbPort, int lbWeight,
	int serverPort)
	: server_(server), lbAddress_(lbAddress), lbPort_(lbPort), lbWeight_(lbWeight), serverPort_(serverPort)
{
}

std::string CLoadbalancerClient::HelloMessage(int weight, int serverPort)
{
	const uint32_t w = static_cast<uint32_t>(weight);
	const uint16_t port = static_cast<uint16_t>(serverPort);
	std::string hello(1, kHelloType);
	// Example: weight 5 and port 8080 (0x1F90) give the bytes 02 05 00 00 00 90 1F.
	for (int shift = 0; shift < 32; shift += 8)
		hello.push_back(static_cast<char>((w >> shift) & 0xff));
	hello.push_back(static_cast<char>(port & 0xff));
	hello.push_back(static_cast<char>(port >> 8));
	return hello;
}

uint32_t CLoadbalancerClient::ResolveHost(const std::string& text)
{
	return platform::ResolveIPv4(text);
}

int CLoadbalancerClient::ConnectAndGreet()
{
	const int socket = platform::CreateTcpSocket();
	if (socket == platform::kInvalidSocket)
	{
		// Each failed try logs its own error line, so a reconnect loop logs about twenty per
		// second.
		server_.Log("Creating SOCKET failed (LB)", LL_ERROR);
		return -1;
	}
	if (!platform::Connect(socket, ResolveHost(lbAddress_), static_cast<uint16_t>(lbPort_)))
	{
		server_.Log("Could not connect to LoadBalancer", LL_ERROR);
		platform::CloseSocket(socket);
		return -1;
	}
	server_.Log("Connected successfully to LoadBalancer", LL_INFO);
	const std::string hello = HelloMessage(lbWeight_, serverPort_);
	platform::SendSome(socket, hello.data(), hello.size());
	return socket;
}

void CLoadbalancerClient::ServeConnection(int socket)
{
	char buffer[kReceiveSize];
	for (;;)
	{
		const long got = platform::ReceiveSome(socket, buffer, sizeof(buffer));
		if (got <= 0)
			return;
		// Only the first byte of each received chunk is checked; the whole chunk, up to 100 bytes,
		// is echoed back.
		if (buffer[0] == kPingByte)
		{
			server_.Log("PONG", LL_INFO);
			// A failed pong shows as a failed receive next.
			platform::SendSome(socket, buffer, static_cast<size_t>(got));
		}
	}
}

void CLoadbalancerClient::Run()
{
	// A load balancer that is not there at start ends the client; one that goes
	// away later is tried again without end. A loop: the stack stays flat.
	int socket = ConnectAndGreet();
	if (socket == platform::kInvalidSocket)
		return;
	for (;;)
	{
		ServeConnection(socket);
		platform::CloseSocket(socket);
		do
		{
			server_.SleepMs(kReconnectDelayMs);
			// Stop is only seen here, after a sleep, never while ServeConnection is blocked
			// receiving.
			if (stopRequested_)
				return;
			socket = ConnectAndGreet();
		} while (socket == platform::kInvalidSocket);
	}
}
