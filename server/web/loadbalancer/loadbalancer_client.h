// CLoadbalancerClient: announces this host to a load balancer (Server's
// --loadbalancer) and answers its pings for as long as the connection lasts;
// after a lost connection it connects again, with a pause that grows while the
// load balancer stays away or keeps closing the connection at once.
//
// One thread of its own (IServer::StartThread); the object is never freed.
// Its pauses, the time a link needs to count as held and the spacing of ping
// lines run on the clock it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "server/interface/IThread.h"
#include "server/locks/host_mutex.h"

class ICondition;
class IServer;

// How the load-balancer client paces its reconnects and logs pings, in milliseconds.
struct LoadbalancerPacing
{
	int firstPauseMs = 1000;     // before the first reconnect, and again after a link that held
	int longestPauseMs = 60000;  // the pause doubles up to this after each failed try
	int heldLinkMs = 10000;      // a link up this long held; a shorter one was a failed try
	int pongLineMs = 60000;      // at most one line about pings this often
};

class CLoadbalancerClient : public IThread
{
public:
	// lbPort and serverPort are used as 16-bit ports. The clock must outlive the client.
	CLoadbalancerClient(IServer& server, const std::string& lbAddress, int lbPort, int lbWeight, int serverPort,
		const LoadbalancerPacing& pacing, platform::Clock& clock);
	~CLoadbalancerClient();
	CLoadbalancerClient(const CLoadbalancerClient&) = delete;
	CLoadbalancerClient& operator=(const CLoadbalancerClient&) = delete;

	// The thread body. Ends when the first connection cannot be made; later
	// losses are retried without end (until Stop). The log says each change
	// between a link that is up, lost, refused or closed at once, not each
	// try: "Could not connect to LoadBalancer" once per run of refusals,
	// "Connected successfully to LoadBalancer" per connection, and the count
	// of failed tries when the run ends. Pings are logged at the debug level,
	// at most once per pongLineMs, with their count.
	void Run() override;

	// The 7-byte hello: 0x02, the weight (32-bit little-endian), the port
	// (16-bit little-endian).
	static std::string HelloMessage(int weight, int serverPort);
	// Dotted address, else the first address of a name look-up, else 0
	// (network byte order).
	static uint32_t ResolveHost(const std::string& text);

	// Any thread (tests, shutdown): the thread ends instead of its next
	// reconnect, also in the middle of a pause.
	void Stop() EXCLUDES(stopMutex_);

	// Tests: the time on the client's clock at which its latest pause ends
	// (later for each new pause), or -1 before the first. Any thread.
	int64_t PauseEndMs() const { return pauseEndMs_.load(); }

private:
	// Connects and sends the hello; -1 after a failure. Notes when the link
	// came up in linkUpAtMs_.
	int ConnectAndGreet();
	// Answers pings until the connection is lost; true when it held (it was
	// up heldLinkMs, counted from linkUpAtMs_, when the loss was seen).
	bool ServeConnection(int socket);
	// The link has held: ends the count of links closed at once.
	void NoteHeld();
	// Waits the pause or until Stop; false when stopped.
	bool Pause(int ms) EXCLUDES(stopMutex_);
	void NotePing();

	IServer& server_;
	std::string lbAddress_;
	int lbPort_;
	int lbWeight_;
	int serverPort_;
	const LoadbalancerPacing pacing_;
	platform::Clock& clock_;
	std::atomic<int64_t> pauseEndMs_{-1};
	HostMutex stopMutex_;
	ICondition* stopSignal_;  // notified by Stop; waited on with stopMutex_
	bool stopRequested_ GUARDED_BY(stopMutex_) = false;

	// The client's thread only.
	int refusedInARow_ = 0;
	int droppedInARow_ = 0;  // links closed before they held
	int pingsSinceLine_ = 0;
	int64_t lastPingLine_ = 0;
	bool pingLineShown_ = false;  // the first ping of a link has its line
	// When the latest link came up: before its hello went out, so that the
	// balancer, which answers the hello, never sees the link younger than
	// the client counts it.
	int64_t linkUpAtMs_ = 0;
};
