#include "server/web/loadbalancer/loadbalancer_client.h"

#include <algorithm>

#include "common/string_util.h"
#include "server/interface/ICondition.h"
#include "server/interface/IServer.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace
{
const char kHelloType = 0x02;
const char kPingByte = 0x20;
const size_t kReceiveSize = 100;
}

CLoadbalancerClient::CLoadbalancerClient(IServer& server, const std::string& lbAddress, int lbPort, int lbWeight,
	int serverPort, const LoadbalancerPacing& pacing, platform::Clock& clock)
	: server_(server),
	  lbAddress_(lbAddress),
	  lbPort_(lbPort),
	  lbWeight_(lbWeight),
	  serverPort_(serverPort),
	  pacing_(pacing),
	  clock_(clock),
	  stopMutex_(server.NewMutex()),
	  stopSignal_(server.NewCondition())
{
}

CLoadbalancerClient::~CLoadbalancerClient()
{
	server_.ReleaseObject(stopSignal_);
}

std::string CLoadbalancerClient::HelloMessage(int weight, int serverPort)
{
	const uint32_t w = static_cast<uint32_t>(weight);
	const uint16_t port = static_cast<uint16_t>(serverPort);
	std::string hello(1, kHelloType);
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

void CLoadbalancerClient::Stop()
{
	HostLock guard(stopMutex_);
	stopRequested_ = true;
	stopSignal_->NotifyAll();
}

bool CLoadbalancerClient::Pause(int ms)
{
	const int64_t until = clock_.NowMs() + ms;
	pauseEndMs_ = until;
	HostLock guard(stopMutex_);
	for (;;)
	{
		if (stopRequested_)
			return false;
		const int64_t left = until - clock_.NowMs();
		if (left <= 0)
			return true;
		guard.Wait(*stopSignal_, static_cast<int>(clock_.RealWaitMs(left)));
	}
}

int CLoadbalancerClient::ConnectAndGreet()
{
	const int socket = platform::CreateTcpSocket();
	bool connected = false;
	if (socket == platform::kInvalidSocket)
	{
		if (refusedInARow_ == 0)
			server_.Log("Creating SOCKET failed (LB)", LL_ERROR);
	}
	else
	{
		connected = platform::Connect(socket, ResolveHost(lbAddress_), static_cast<uint16_t>(lbPort_));
		if (!connected)
		{
			if (refusedInARow_ == 0)
				server_.Log("Could not connect to LoadBalancer", LL_ERROR);
			platform::CloseSocket(socket);
		}
	}
	if (!connected)
	{
		++refusedInARow_;
		return platform::kInvalidSocket;
	}
	// The failed tries of the run that ends here, in one line.
	if (refusedInARow_ > 1)
		server_.Log("LoadBalancer answered again after " + IntToString(refusedInARow_) + " failed tries", LL_INFO);
	refusedInARow_ = 0;
	server_.Log("Connected successfully to LoadBalancer", LL_INFO);
	linkUpAtMs_ = clock_.NowMs();
	const std::string hello = HelloMessage(lbWeight_, serverPort_);
	platform::SendSome(socket, hello.data(), hello.size());
	return socket;
}

void CLoadbalancerClient::NotePing()
{
	// A load balancer decides how often it pings: the log gets one line for
	// the first ping of a link and then at most one per pongLineMs.
	++pingsSinceLine_;
	const int64_t now = clock_.NowMs();
	if (pingLineShown_ && now - lastPingLine_ < pacing_.pongLineMs)
		return;
	if (pingsSinceLine_ == 1)
		server_.Log("PONG", LL_DEBUG);
	else
		server_.Log("PONG (" + IntToString(pingsSinceLine_) + " pings answered)", LL_DEBUG);
	pingsSinceLine_ = 0;
	lastPingLine_ = now;
	pingLineShown_ = true;
}

void CLoadbalancerClient::NoteHeld()
{
	if (droppedInARow_ > 1)
		server_.Log("LoadBalancer had closed the connection at once " + IntToString(droppedInARow_) +
			" times in a row", LL_WARNING);
	droppedInARow_ = 0;
}

bool CLoadbalancerClient::ServeConnection(int socket)
{
	const int64_t heldAt = linkUpAtMs_ + pacing_.heldLinkMs;
	bool held = false;
	pingsSinceLine_ = 0;
	pingLineShown_ = false;
	char buffer[kReceiveSize];
	for (;;)
	{
		if (!held)
		{
			const int64_t left = heldAt - clock_.NowMs();
			if (left <= 0 ||
				platform::WaitReadable(socket, static_cast<int>(clock_.RealWaitMs(left))) == platform::WaitResult::TimedOut)
			{
				// A clock read again before it is due (a test's) times the
				// wait out early: the link holds when the clock says so.
				held = heldAt - clock_.NowMs() <= 0;
				if (held)
					NoteHeld();
				continue;
			}
		}
		const long got = platform::ReceiveSome(socket, buffer, sizeof(buffer));
		if (got <= 0)
		{
			// A link lost after it was up long enough held, however late the
			// loss is seen.
			if (!held && heldAt - clock_.NowMs() <= 0)
			{
				held = true;
				NoteHeld();
			}
			return held;
		}
		if (buffer[0] == kPingByte)
		{
			NotePing();
			// A failed pong shows as a failed receive next.
			platform::SendSome(socket, buffer, static_cast<size_t>(got));
		}
	}
}

void CLoadbalancerClient::Run()
{
	// A load balancer that is not there at start ends the client; one that goes
	// away later is tried again without end, each failed try (refused, or a
	// link closed before it held) doubling the pause. A loop: the stack stays flat.
	int socket = ConnectAndGreet();
	if (socket == platform::kInvalidSocket)
		return;
	int pauseMs = pacing_.firstPauseMs;
	for (;;)
	{
		const bool held = ServeConnection(socket);
		platform::CloseSocket(socket);
		if (held)
		{
			server_.Log("Lost connection to LoadBalancer", LL_WARNING);
			pauseMs = pacing_.firstPauseMs;
		}
		else if (droppedInARow_++ == 0)
		{
			server_.Log("LoadBalancer closed the connection at once", LL_WARNING);
		}
		for (;;)
		{
			if (!Pause(pauseMs))
				return;
			socket = ConnectAndGreet();
			if (socket != platform::kInvalidSocket)
				break;
			pauseMs = std::min(pauseMs * 2, pacing_.longestPauseMs);
		}
		// A link that closes at once counts as a failed try too.
		if (!held)
			pauseMs = std::min(pauseMs * 2, pacing_.longestPauseMs);
	}
}
