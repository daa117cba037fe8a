#include "server/web/fastcgi/fcgi_listener.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "server/interface/IServer.h"
#include "platform/clock.h"
#include "platform/process_info.h"
#include "platform/tcp_socket.h"
#include "platform/thread_parker.h"
#include "server/web/fastcgi/connection_output.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"
#include "server/web/fastcgi/fcgi_request_handler.h"

namespace
{
// One receive takes up to 64 KiB; the driver is fed 2000 bytes at a time, and
// after each slice the requests it made complete are run, as if the bytes had
// come in receives of that size. The rest of a body record's content the
// receive holds is fed in one slice: content completes no request, and an
// upload is not cut into thousands of slices.
const size_t kReceiveSize = 65536;
const size_t kSliceSize = 2000;
// Receives of one read ahead behind an answer going out: a peer that sends
// without end holds its worker only so long before the answer is tried again.
const int kReadAheadReceives = 16;
// Receives and rounds of sending one connection gets in a worker's turn (at
// most half a mebibyte received); past them it goes behind the connections
// already reported, so that a peer that sends (or reads) without end does
// not keep its worker from the others.
const int kStepsPerTurn = 8;
// Reports one wait of the leading worker takes; the ones it does not serve
// itself wait for the next free worker.
const size_t kReportsPerWait = 64;
// Reports waiting, besides the one a worker takes, for which a parked worker
// is woken: waking a sleeping thread costs more than serving a few hello-sized
// requests in a row (tens of microseconds on a virtual machine).
const size_t kBacklogToWake = 4;
// While workers serve and none waits on the set, the standby looks this often
// whether one came back; when none did, it waits on the set itself, so that
// actions that take long do not leave the reports of others unread.
const int64_t kStandbyLookMs = 2;
const int kAcceptRetryMs = 50;
// Without a readiness set no connection is ever reported: the failure is
// logged at most once a second by each worker while the connections wait out
// their idle time-out.
const unsigned kBrokenSetPauseMs = 1000;
// A deadline thread that woke waits at least this long before it looks
// again, so that deadlines renewed by busy connections do not keep it
// rescanning; a connection may be closed this much late.
const int64_t kDeadlineSlackMs = 50;
// The readiness key of the listening socket; connections are keyed from 1 on.
const uint64_t kListenKey = 0;
// A connection without an entry in the ordered deadlines.
const int64_t kNotQueued = INT64_MIN;

// Each thread keeps the receive buffer of its last turn for its next one:
// kept connections would otherwise allocate and free one per request. A
// connection given back with bytes unfed keeps its buffer.
thread_local std::unique_ptr<char[]> spareReceiveBuffer;

std::unique_ptr<char[]> TakeReceiveBuffer()
{
	if (spareReceiveBuffer != nullptr)
		return std::move(spareReceiveBuffer);
	return std::unique_ptr<char[]>(new char[kReceiveSize]);
}

void KeepReceiveBuffer(std::unique_ptr<char[]> buffer)
{
	if (spareReceiveBuffer == nullptr)
		spareReceiveBuffer = std::move(buffer);
}

// "1 request", "3 requests" ("request still running": the noun is the
// first word).
std::string Counted(size_t n, const std::string& what)
{
	const size_t space = what.find(' ');
	const std::string noun = what.substr(0, space);
	const std::string rest = space == std::string::npos ? std::string() : what.substr(space);
	return std::to_string(n) + " " + noun + (n == 1 ? "" : "s") + rest;
}

// Milliseconds as seconds, without trailing zeros: "10", "0.5".
std::string SecondsText(int64_t ms)
{
	ms = std::max<int64_t>(ms, 0);
	std::string text = std::to_string(ms / 1000);
	if (ms % 1000 != 0)
	{
		std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
		fraction.erase(fraction.find_last_not_of('0') + 1);
		text += "." + fraction;
	}
	return text;
}
}  // namespace

// Who has a connection. GUARDED_BY the listener's mutex_; each change is one
// of the listener's named steps (Admit, Claim, Take, GiveBack and Release,
// the deadline and the stop).
enum class Hold
{
	Waiting,        // given back: watched for its socket, its deadline in the ordered set
	WaitingGraced,  // waiting, its deadline put off once since it was given back
	Held,           // one thread has it: a worker, the accepting thread, or a closer
	HeldReported,   // held, and its socket reported meanwhile: its holder serves it again
	HeldCut         // held when a stop ran out of time: closed as it is given back
};

// One accepted web-server connection. The fields above the marker are the
// holder's; besides it only the deadline thread reads them (the output, the
// phase and the limits its grace needs), under the listener's mutex_ and only
// while no thread holds the connection, which a thread takes under that mutex
// too, so the two never overlap. The fields below are GUARDED_BY that mutex_.
struct FcgiConnection
{
	enum class Phase
	{
		Idle,    // between requests: the idle time-out
		Header,  // BEGIN_REQUEST to the end of PARAMS: the request time-out
		Body     // the body: the body time-out between two pieces
	};

	FcgiConnection(uint64_t readinessKey, SOCKET_HANDLE connected, IServer& server, const FcgiLimits& bounds,
		platform::Clock& clock, FcgiMemoryBudget& budget)
		: key(readinessKey), socket(connected), limits(bounds),
		  output(connected, &server, bounds.sendTimeoutMs, bounds.outputBufferBytes, bounds.maxAnswerSpillBytes, clock),
		  driver(&output, &server, bounds, budget)
	{
	}

	const uint64_t key;  // its readiness key; never reused
	const SOCKET_HANDLE socket;
	const FcgiLimits limits;
	ConnectionOutput output;     // owns the socket; outlives the driver
	FCGIProtocolDriver driver;   // writes through output
	// Received, not fed yet: [unfedAt, unfedEnd). The buffer is kept while a
	// worker's turn lasts, or while its bytes wait behind an answer unsent.
	std::unique_ptr<char[]> unfed;
	size_t unfedAt = 0;
	size_t unfedEnd = 0;
	bool closeWanted = false;    // a request did not keep it: closed when its ready requests are done
	bool closeAfterOutput = false;  // closed once the unsent bytes are out
	bool watched = false;        // in the readiness set (from its first give-back)
	bool watchedWritable = false;  // watched for room to send too
	bool peerEnded = false;      // a read ahead found the end of the peer's sending
	// The last receive emptied the socket and no action has run since: what
	// the peer sends next arrives after the request about to run, so there is
	// nothing to read ahead yet.
	bool drained = false;
	int turnSteps = 0;           // receives and sending rounds of the worker's turn so far
	int64_t refusedSince = -1;   // since when a refused request takes in its rest (-1: none)
	Phase phase = Phase::Idle;
	int64_t phaseSince = 0;

	// GUARDED_BY(listener mutex_):
	Hold hold = Hold::Held;
	bool idle = true;       // between requests with nothing of the next one read
	int64_t deadline = 0;   // while waiting: when the deadline thread closes it
	// Its entry in the ordered deadlines (kNotQueued: none). The entry stays
	// while a thread holds it, and while it is at most kDeadlineSlackMs early,
	// so that the requests of a kept connection seldom reorder them; a waiting
	// one's entry is never later than its deadline. An idle listener's
	// deadline thread thus wakes no sooner than that before a deadline.
	int64_t queuedAt = kNotQueued;
#ifndef NDEBUG
	std::thread::id holder;  // the thread that holds it
#endif
	// The set reported that the peer hung up (set under mutex_, read by the
	// holder): its socket is read to the end.
	std::atomic<bool> peerHungUp{false};

	bool IsHeld() const { return hold == Hold::Held || hold == Hold::HeldReported || hold == Hold::HeldCut; }
	// Caller holds the listener's mutex_ and has just taken the connection.
	void NoteHolder()
	{
#ifndef NDEBUG
		holder = std::this_thread::get_id();
#endif
	}
	// Debug builds: the calling thread holds the connection. Its holder wrote
	// its id under the listener's mutex_ before it touched the connection.
	void AssertHeldHere() const
	{
#ifndef NDEBUG
		assert(holder == std::this_thread::get_id() && "a connection touched by a thread that does not hold it");
#endif
	}

	int64_t PhaseTimeoutMs() const
	{
		switch (phase)
		{
		case Phase::Idle: return limits.idleTimeoutMs;
		case Phase::Header: return limits.requestTimeoutMs;
		case Phase::Body: return limits.bodyTimeoutMs;
		}
		return limits.idleTimeoutMs;
	}
	// Sets the phase after what was read; `progress`: bytes came or went.
	void NotePhase(bool progress, int64_t now)
	{
		Phase next = Phase::Body;
		if (driver.BetweenRequests() && !Unfed())
			next = Phase::Idle;
		else if (driver.ParamsArriving() || driver.OpenRequestCount() == 0)
			next = Phase::Header;
		// The header's time counts from its first byte; idle and body time
		// from the last progress.
		if (next != phase || (progress && next != Phase::Header))
			phaseSince = now;
		phase = next;
	}
	int64_t NextDeadline() const
	{
		if (output.Unsent() > 0)
			return output.LastProgressMs() + limits.sendTimeoutMs;
		const int64_t phaseEnd = phaseSince + PhaseTimeoutMs();
		// A refused request is read to its end only so long in all.
		if (refusedSince >= 0 && driver.RefusalPending())
			return std::min(phaseEnd, refusedSince + limits.refusalTimeoutMs);
		return phaseEnd;
	}
	bool Idle() const { return output.Unsent() == 0 && phase == Phase::Idle; }
	bool Unfed() const { return unfedAt < unfedEnd; }
	// Receives straight into the buffer of unfed bytes, all fed before; the
	// result of ReceiveSome.
	long Receive()
	{
		assert(!Unfed());
		if (unfed == nullptr)
			unfed = TakeReceiveBuffer();
		const long received = platform::ReceiveSome(socket, unfed.get(), kReceiveSize, true);
		unfedAt = 0;
		unfedEnd = received > 0 ? static_cast<size_t>(received) : 0;
		drained = received == platform::kWouldBlock || (received > 0 && unfedEnd < kReceiveSize);
		return received;
	}
	// The socket is ready for what the connection waits for.
	bool PeerWaits() const
	{
		const platform::WaitResult ready =
			output.Unsent() > 0 ? platform::WaitWritable(socket, 0) : platform::WaitReadable(socket, 0);
		return ready == platform::WaitResult::Ready;
	}
};

class CFCGIListener::DeadlineThread : public IThread
{
public:
	explicit DeadlineThread(CFCGIListener& listener) : listener_(listener) {}
	void Run() override { listener_.WatchDeadlines(); }

private:
	CFCGIListener& listener_;
};

// A worker with nothing to serve while another waits on the set. GUARDED_BY
// the listener's mutex_, but for the parker.
struct CFCGIListener::IdleWorker
{
	platform::ThreadParker parker;
	bool woken = false;  // taken from the parked ones to serve a report
};

// CWorkerThread

void CWorkerThread::Run()
{
	listener_.WorkerLoop();
}

// CFCGIListener

CFCGIListener::CFCGIListener(IServer& server, int workerCount, uint16_t port, platform::Clock& clock)
	: server_(server), clock_(clock), processors_(platform::UsableProcessorCount()),
	  allowedClients_(FcgiAllowedClientsFromSettings(server)), limits_(FcgiLimitsFromParameters(server))
{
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
	port_ = platform::LocalPort(listenSocket_);
	server.Log("Listening on port " + std::to_string(port_), LL_INFO);
	// Workers accept: the listening socket wakes one of them, which accepts
	// without waiting (another one may have taken the connection already).
	if (workerCount > 0)
	{
		platform::SetNonBlocking(listenSocket_);
		readiness_.AddOneShot(listenSocket_, kListenKey);
	}
	for (int i = 0; i < workerCount; ++i)
	{
		workers_.push_back(new CWorkerThread(*this));
		server_.StartThread(workers_.back());
	}
	deadlineThread_ = new DeadlineThread(*this);
	server_.StartThread(deadlineThread_);
}

CFCGIListener::~CFCGIListener()
{
	// Only a listener that did not open gets here (see the constructor).
	if (listenSocket_ != platform::kInvalidSocket)
		platform::CloseSocket(listenSocket_);
}

void CFCGIListener::SetLimits(const FcgiLimits& limits)
{
	std::lock_guard<std::mutex> guard(mutex_);
	limits_ = limits;
}

FcgiLimits CFCGIListener::Limits()
{
	std::lock_guard<std::mutex> guard(mutex_);
	return limits_;
}

uint16_t CFCGIListener::Port() const
{
	return port_;
}

size_t CFCGIListener::ClientCount()
{
	std::lock_guard<std::mutex> guard(mutex_);
	return connections_.size();
}

int64_t CFCGIListener::NextDeadline()
{
	std::lock_guard<std::mutex> guard(mutex_);
	// The ordered entries may be early; the connections hold the deadlines.
	int64_t earliest = INT64_MAX;
	for (const auto& entry : connections_)
	{
		if (!entry.second->IsHeld())
			earliest = std::min(earliest, entry.second->deadline);
	}
	return earliest;
}

void CFCGIListener::AcceptClient(int timeoutMs)
{
	if (failed || stopped_ || !workers_.empty())
	{
		// Not accepting here: the wait would fail at once and the caller's loop spin.
		server_.SleepMs(static_cast<unsigned>(timeoutMs > 0 ? timeoutMs : 0));
		return;
	}
	platform::PollEntry entry{listenSocket_, false};
	if (platform::PollReadable(&entry, 1, timeoutMs) <= 0 || !entry.readable)
		return;
	bool acceptFailed = false;
	FcgiConnection* c = nullptr;
	{
		std::lock_guard<std::mutex> accepting(acceptMutex_);
		c = AcceptOne(&acceptFailed);
	}
	if (acceptFailed)
	{
		server_.SleepMs(kAcceptRetryMs);
		return;
	}
	// No worker reads it: it is held, unserved, until its idle time-out.
	if (c != nullptr)
		GiveBack(c);
}

FcgiConnection* CFCGIListener::AcceptOne(bool* acceptFailed)
{
	*acceptFailed = false;
	if (listenSocket_ == platform::kInvalidSocket)
		return nullptr;  // stopped
	uint32_t peer = 0;
	const int socket = platform::AcceptConnection(listenSocket_, &peer);
	if (socket == platform::kInvalidSocket)
	{
		if (platform::IsWouldBlockError(platform::LastSocketError()))
			return nullptr;  // another worker took it
		// While descriptors run short the same failure repeats at every try;
		// one line says it.
		if (!acceptFailing_)
			server_.Log("Accepting client failed", LL_ERROR);
		acceptFailing_ = true;
		*acceptFailed = true;
		return nullptr;
	}
	acceptFailing_ = false;
	return Admit(socket, peer);
}

FcgiConnection* CFCGIListener::Admit(SOCKET_HANDLE socket, uint32_t peer)
{
	if (!allowedClients_.Allows(peer))
	{
		platform::CloseSocket(socket);
		const std::string line = refusals_.Note(peer, clock_.NowMs());
		if (!line.empty())
			server_.Log(line, LL_WARNING);
		return nullptr;
	}
	platform::SetNoDelay(socket);
	FcgiConnection* c = new FcgiConnection(nextSerial_++, socket, server_, Limits(), clock_, memoryBudget_);
	std::lock_guard<std::mutex> guard(mutex_);
	c->NoteHolder();
	c->phaseSince = clock_.NowMs();
	connections_[c->key] = c;
	return c;
}

void CFCGIListener::AcceptAndServe()
{
	FcgiConnection* c = nullptr;
	{
		std::lock_guard<std::mutex> accepting(acceptMutex_);
		if (listenSocket_ == platform::kInvalidSocket)
			return;  // stopped
		// Listed before the listening socket can be closed, so that a stop
		// sees it.
		bool acceptFailed = false;
		c = AcceptOne(&acceptFailed);
		if (acceptFailed)
		{
			// The failure would repeat at once: accepting pauses (the
			// deadline thread resumes it).
			std::lock_guard<std::mutex> guard(mutex_);
			acceptResumeAt_ = clock_.NowMs() + kAcceptRetryMs;
			WakeBy(acceptResumeAt_);
			return;
		}
		// Another connection waiting wakes another worker at once.
		readiness_.Arm(listenSocket_, kListenKey);
	}
	if (c == nullptr)
		return;  // another worker took it, or the peer is not allowed
	// A web server sends its request as soon as it has connected: it is
	// nearly always there already. The connection enters the readiness set
	// at its first give-back.
	Serve(c);
}

void CFCGIListener::WakeBy(int64_t deadline)
{
	if (deadline < deadlineWakeAt_)
	{
		deadlineWakeAt_ = deadline;
		deadlineWake_.notify_one();
	}
}

void CFCGIListener::Take(FcgiConnection* c)
{
	assert(!c->IsHeld());
	c->hold = Hold::Held;
	c->NoteHolder();
}

void CFCGIListener::Release(FcgiConnection* c, int64_t deadline, bool idle)
{
	assert(c->hold == Hold::Held);
	c->idle = idle;
	c->deadline = deadline;
	c->hold = Hold::Waiting;
	if (c->queuedAt != kNotQueued && c->queuedAt <= deadline && deadline - c->queuedAt <= kDeadlineSlackMs)
		return;  // the entry comes a little first; the deadline thread moves it on then
	if (c->queuedAt != kNotQueued)
		deadlines_.erase({c->queuedAt, c->key});
	Queue(c, deadline);
}

void CFCGIListener::Queue(FcgiConnection* c, int64_t at)
{
	deadlines_.insert({at, c->key});
	c->queuedAt = at;
	WakeBy(at);
}

FcgiConnection* CFCGIListener::Claim(uint64_t key, bool hungUp)
{
	auto it = connections_.find(key);
	if (it == connections_.end())
		return nullptr;  // closed since it was reported
	FcgiConnection* c = it->second;
	if (hungUp)
		c->peerHungUp = true;
	if (c->hold == Hold::Held)
	{
		// Its holder has not let go of it yet, and serves it again.
		c->hold = Hold::HeldReported;
		return nullptr;
	}
	if (c->IsHeld())
		return nullptr;  // reported already, or cut: its holder sees to it
	Take(c);
	return c;
}

void CFCGIListener::Close(FcgiConnection* c)
{
	c->AssertHeldHere();
	{
		std::lock_guard<std::mutex> guard(mutex_);
		assert(c->IsHeld());
		connections_.erase(c->key);
		if (c->queuedAt != kNotQueued)
			deadlines_.erase({c->queuedAt, c->key});
		if (stopping_)
			stopWake_.notify_all();
	}
	// Closing the socket takes it out of the readiness set.
	delete c;
}

bool CFCGIListener::GiveBack(FcgiConnection* c, bool turnUsedUp)
{
	c->AssertHeldHere();
	// Watched while still held, so that nothing closes it meanwhile; either
	// call reports it at once when its socket is ready already. One the set
	// cannot take is never reported; its deadline closes it.
	const bool writable = c->output.Unsent() > 0;
	if (!c->watched)
	{
		readiness_.AddEdge(c->socket, c->key, writable);
		c->watched = true;
		c->watchedWritable = writable;
	}
	else if (writable && !c->watchedWritable)
	{
		readiness_.RefreshEdge(c->socket, c->key, true);
		c->watchedWritable = true;
	}
	const int64_t deadline = c->NextDeadline();
	// With its turn used up it has bytes waiting, which the set does not
	// report again: it is reported here, behind the others.
	const bool idle = c->Idle() && !turnUsedUp;
	{
		std::unique_lock<std::mutex> lock(mutex_);
		switch (c->hold)
		{
		case Hold::HeldReported:
			c->hold = Hold::Held;
			if (!turnUsedUp)
				return true;
			[[fallthrough]];  // its report goes behind the others
		case Hold::Held:
			if (turnUsedUp)
			{
				const uint64_t key = c->key;
				Release(c, deadline, idle);
				ReportAgain(key, lock);
				return false;
			}
			// Stopping: an idle connection is not kept.
			if (!(stopping_ && idle))
			{
				Release(c, deadline, idle);
				return false;
			}
			break;
		default:  // cut by the stop
			break;
		}
	}
	Close(c);
	return false;
}

void CFCGIListener::WorkerLoop()
{
	IdleWorker me;
	bool served = false;
	for (;;)
	{
		FcgiConnection* c = nullptr;
		const bool accept = NextTurn(me, served, &c);
		served = true;
		if (accept)
			AcceptAndServe();
		else
			Serve(c);
	}
}

bool CFCGIListener::NextTurn(IdleWorker& me, bool served, FcgiConnection** c)
{
	IdleWorker* wake = nullptr;
	IdleWorker* wakeStandby = nullptr;
	bool accept = false;
	{
		std::unique_lock<std::mutex> lock(mutex_);
		if (served)
			--servingWorkers_;
		++turnsTaken_;
		for (;;)
		{
			if (!reports_.empty())
			{
				const Report report = reports_.front();
				reports_.pop_front();
				if (report.key == kListenKey)
					accept = true;
				else
					*c = Claim(report.key, report.hungUp);
				if (!accept && *c == nullptr)
					continue;
				// The rest are for the next free worker. A parked one is woken
				// only for a backlog, one at a time (it wakes the next when the
				// backlog stays): a single report is served soon by a worker
				// coming back, or by the standby, and a worker that sleeps and
				// wakes for each report costs more than the report itself.
				// Nor is one woken while as many serve as the process has
				// processors: it would only take turns on them with the
				// others. Should those wait in long actions, the standby's
				// look takes the backlog.
				if (reports_.size() >= kBacklogToWake && wake == nullptr && servingWorkers_ + 1 < processors_)
					wake = WakeOne();
				if (++servingWorkers_ == 1 && standbyAsleep_)
				{
					standbyAsleep_ = false;
					wakeStandby = standby_;
				}
				break;
			}
			if (!leading_)
				Lead(lock, -1);
			else
				Park(me, lock);
		}
	}
	if (wake != nullptr)
		wake->parker.Unpark();
	if (wakeStandby != nullptr && wakeStandby != wake)
		wakeStandby->parker.Unpark();
	return accept;
}

void CFCGIListener::Lead(std::unique_lock<std::mutex>& lock, int timeoutMs)
{
	leading_ = true;
	lock.unlock();
	uint64_t keys[kReportsPerWait];
	bool hungUp[kReportsPerWait];
	std::string failure;
	const int ready = readiness_.Wait(keys, kReportsPerWait, timeoutMs, &failure, hungUp);
	if (ready < 0)
	{
		server_.Log("Select error: " + failure, LL_ERROR);
		if (!readiness_.IsOpen())
			server_.SleepMs(kBrokenSetPauseMs);
	}
	lock.lock();
	leading_ = false;
	for (int i = 0; i < ready; ++i)
		reports_.push_back({keys[i], hungUp[i]});
}

CFCGIListener::IdleWorker* CFCGIListener::WakeOne()
{
	if (waking_ || parked_.empty())
		return nullptr;
	// The one parked last, whose memory is the likeliest still in cache.
	IdleWorker* w = parked_.back();
	parked_.pop_back();
	w->woken = true;
	waking_ = true;
	if (w == standby_)
	{
		// The next one to park stands by, and looks from the start.
		standby_ = nullptr;
		standbyAsleep_ = false;
	}
	return w;
}

void CFCGIListener::Park(IdleWorker& me, std::unique_lock<std::mutex>& lock)
{
	me.woken = false;
	parked_.push_back(&me);
	if (standby_ == nullptr)
		standby_ = &me;
	uint64_t seen = turnsTaken_;
	for (;;)
	{
		const bool timed = standby_ == &me && !standbyAsleep_;
		lock.unlock();
		if (timed)
			me.parker.ParkFor(kStandbyLookMs);
		else
			me.parker.Park();
		lock.lock();
		if (me.woken)
		{
			waking_ = false;
			return;
		}
		if (standby_ != &me)
			continue;  // a stray wake
		// The standby's look: a report waiting, or no worker on the set and
		// none came back since the last look.
		const bool stalled = !leading_ && turnsTaken_ == seen;
		if (!reports_.empty() || stalled)
		{
			parked_.erase(std::find(parked_.begin(), parked_.end(), &me));
			standby_ = nullptr;
			// Another parked one stands by in its place.
			if (!parked_.empty())
			{
				standby_ = parked_.front();
				IdleWorker* next = standby_;
				lock.unlock();
				next->parker.Unpark();
				lock.lock();
			}
			return;
		}
		// Nothing is served and one waits on the set: the standby sleeps until
		// a worker takes a report again.
		if (leading_ && servingWorkers_ == 0 && turnsTaken_ == seen)
			standbyAsleep_ = true;
		seen = turnsTaken_;
	}
}

void CFCGIListener::ReportAgain(uint64_t key, std::unique_lock<std::mutex>& lock)
{
	// What the set holds for others is taken first, so that they come
	// before this one even when no worker waits on the set now.
	if (!leading_)
		Lead(lock, 0);
	reports_.push_back({key, false});
	IdleWorker* wake = WakeOne();
	if (wake != nullptr)
	{
		lock.unlock();
		wake->parker.Unpark();
		lock.lock();
	}
}

void CFCGIListener::Serve(FcgiConnection* c)
{
	c->AssertHeldHere();
	// The set reports a change of the socket only: the connection is given
	// back once its bytes are all read (or wait behind an answer) and a send
	// of its unsent answer was refused, so that the socket's next change
	// reports it again.
	bool progress = false;
	c->turnSteps = 0;
	c->drained = false;
	for (;;)
	{
		if (c->output.Unsent() > 0)
		{
			const size_t before = c->output.Unsent();
			if (!c->output.Flush())
			{
				Close(c);
				return;
			}
			progress = progress || c->output.Unsent() < before;
			if (c->output.Unsent() == 0 && c->closeAfterOutput)
			{
				Close(c);
				return;
			}
		}
		bool readMore = false;
		if (c->output.Unsent() > 0)
		{
			if (!ReadAhead(c, kReadAheadReceives))
				return;
		}
		else
		{
			// The answer is out: what waited behind it comes next, then the socket.
			if (!Process(c))
				return;
			if (c->output.Unsent() == 0 && c->turnSteps >= kStepsPerTurn)
				readMore = true;  // given up below: the bytes waiting are read next turn
			else if (c->output.Unsent() == 0)
			{
				++c->turnSteps;
				const long received = c->Receive();
				if (received == 0 || (received < 0 && received != platform::kWouldBlock))
				{
					Close(c);
					return;
				}
				if (received > 0)
				{
					progress = true;
					if (!Process(c))
						return;
					// A full receive may have left more in the socket; after a
					// hang-up the set reports nothing more, so the end is read
					// now.
					readMore = received == static_cast<long>(kReceiveSize) || c->peerHungUp.load();
				}
			}
		}
		// On until the socket refuses, or takes it all, and until its bytes
		// are read, as long as the turn lasts.
		const bool more = (c->output.Unsent() > 0 && !c->output.Refused()) || (readMore && c->output.Unsent() == 0);
		const bool turnUsedUp = more && ++c->turnSteps > kStepsPerTurn;
		if (more && !turnUsedUp)
			continue;
		c->NotePhase(progress, clock_.NowMs());
		progress = false;
		// A connection waiting for its socket holds no buffer of its own,
		// nor do its uploads.
		if (!c->Unfed())
			KeepReceiveBuffer(std::move(c->unfed));
		c->driver.WriteOutUploads();
		if (!GiveBack(c, turnUsedUp))
			return;
	}
}

bool CFCGIListener::Process(FcgiConnection* c)
{
	c->AssertHeldHere();
	for (;;)
	{
		if (c->output.Unsent() > 0)
			return true;  // on when it is out
		// What has arrived behind a request about to run is read first: an
		// abort among it ends a request before its action runs.
		if (c->driver.CompleteRequestWaiting() && !ReadAhead(c, c->drained ? 0 : 1))
			return false;
		if (FCGIRequest* request = c->driver.TakeCompleteRequest())
		{
			server_.IncrementRequestCount();
			c->drained = false;
			// During a stop a connection is not kept after its answer.
			if (HandleFcgiRequest(server_, request) == ConnectionVerdict::Close || stopping_)
				c->closeWanted = true;
			c->driver.Release(request);
			continue;
		}
		if (c->closeWanted)
		{
			// Whatever else arrived is dropped with the connection.
			c->unfedAt = c->unfedEnd = 0;
			if (c->output.Unsent() > 0)
			{
				c->closeAfterOutput = true;
				return true;
			}
			Close(c);
			return false;
		}
		if (c->Unfed())
		{
			if (!FeedNextSlice(c))
				return false;
			continue;
		}
		return true;
	}
}

bool CFCGIListener::FeedNextSlice(FcgiConnection* c)
{
	const size_t length = std::min(std::max(kSliceSize, c->driver.StdinBytesAhead()), c->unfedEnd - c->unfedAt);
	const size_t at = c->unfedAt;
	c->unfedAt += length;
	return Feed(c, c->unfed.get() + at, length);
}

bool CFCGIListener::ReadAhead(FcgiConnection* c, int receives)
{
	c->AssertHeldHere();
	for (;;)
	{
		if (c->closeWanted || c->closeAfterOutput || c->peerEnded ||
			c->output.Unsent() > c->limits.outputBufferBytes ||
			c->driver.OpenRequestCount() >= c->limits.maxRequestsPerConnection)
			return true;
		if (c->Unfed())
		{
			if (!FeedNextSlice(c))
				return false;
			continue;
		}
		if (receives-- <= 0 || c->turnSteps >= kStepsPerTurn)
			return true;
		++c->turnSteps;
		const long received = c->Receive();
		if (received == platform::kWouldBlock)
			return true;
		if (received == 0)
		{
			// The answers still go out; the end is read again after them.
			c->peerEnded = true;
			return true;
		}
		if (received < 0)
		{
			Close(c);
			return false;
		}
	}
}

bool CFCGIListener::Feed(FcgiConnection* c, const char* data, size_t length)
{
	try
	{
		// The requests this slice completes are all run before the next
		// slice, so that multiplexed requests that arrived together are run now.
		c->driver.FeedInput(data, length);
	}
	catch (...)
	{
		Close(c);
		return false;
	}
	if (!c->driver.RefusalPending())
		c->refusedSince = -1;
	else if (c->refusedSince < 0)
		c->refusedSince = clock_.NowMs();
	return true;
}

std::vector<FcgiConnection*> CFCGIListener::TakeExpired(int64_t now)
{
	std::vector<FcgiConnection*> expired;
	std::vector<FcgiConnection*> later;
	while (!deadlines_.empty() && deadlines_.begin()->first <= now)
	{
		FcgiConnection* c = connections_.at(deadlines_.begin()->second);
		deadlines_.erase(deadlines_.begin());
		c->queuedAt = kNotQueued;
		// Held: it is queued again when it is given back. An early entry
		// moves on to the deadline.
		if (c->IsHeld())
			continue;
		if (c->deadline > now)
		{
			later.push_back(c);
			continue;
		}
		const int64_t putOff = now + (c->output.Unsent() > 0 ? c->limits.sendTimeoutMs : c->PhaseTimeoutMs());
		if (c->hold == Hold::Waiting && putOff > now && c->PeerWaits())
		{
			// The peer has done its part (read the answer, or sent more) and
			// waits for a free worker: no fault of its own. Once per
			// give-back, so that one the set failed to arm still goes.
			c->deadline = putOff;
			c->hold = Hold::WaitingGraced;
			later.push_back(c);
			continue;
		}
		Take(c);
		expired.push_back(c);
	}
	for (FcgiConnection* c : later)
		Queue(c, c->deadline);
	return expired;
}

void CFCGIListener::AnswerRefusals(FcgiConnection* c)
{
	c->AssertHeldHere();
	// An answer behind one the peer does not read would not reach it either.
	if (c->output.Unsent() > 0 || c->output.Failed() || !c->driver.RefusalPending())
		return;
	c->driver.CutRefusals();
	// Only the refused ones: nothing else runs on a connection that closes.
	while (FCGIRequest* request = c->driver.TakeCompleteRequest())
	{
		if (request->refusalCut())
		{
			server_.IncrementRequestCount();
			HandleFcgiRequest(server_, request);
		}
		c->driver.Release(request);
	}
	c->output.Flush();
	// What the peer sent meanwhile is read first, so that the close does not
	// reset the connection and take the answer with it; as much as one read
	// ahead, so that a peer that sends without end does not keep the deadline
	// thread from the other connections.
	char buffer[kReceiveSize];
	for (int i = 0; i < kReadAheadReceives && platform::ReceiveSome(c->socket, buffer, sizeof(buffer), true) > 0; ++i)
	{
	}
}

void CFCGIListener::WatchDeadlines()
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;)
	{
		const int64_t now = clock_.NowMs();
		std::vector<FcgiConnection*> expired = TakeExpired(now);
		if (!expired.empty())
		{
			lock.unlock();
			for (FcgiConnection* c : expired)
			{
				AnswerRefusals(c);
				Close(c);
			}
			lock.lock();
			continue;
		}
		int64_t next = deadlines_.empty() ? INT64_MAX : deadlines_.begin()->first;
		if (acceptResumeAt_ != 0)
		{
			if (acceptResumeAt_ <= now)
			{
				acceptResumeAt_ = 0;
				lock.unlock();
				{
					std::lock_guard<std::mutex> accepting(acceptMutex_);
					if (listenSocket_ != platform::kInvalidSocket)
						readiness_.Arm(listenSocket_, kListenKey);
				}
				lock.lock();
				continue;
			}
			next = std::min(next, acceptResumeAt_);
		}
		if (next == INT64_MAX)
		{
			deadlineWakeAt_ = INT64_MAX;
			deadlineWake_.wait(lock);
			continue;
		}
		// A deadline thread that woke waits at least the slack before it
		// looks again, so that deadlines renewed by busy connections do not
		// keep it waking.
		next = std::max(next, now + kDeadlineSlackMs);
		deadlineWakeAt_ = next;
		deadlineWake_.wait_for(lock, std::chrono::milliseconds(clock_.RealWaitMs(next - now)));
	}
}

std::vector<FcgiConnection*> CFCGIListener::TakeWaiting(bool (*qualifies)(const FcgiConnection&))
{
	std::vector<FcgiConnection*> taken;
	for (auto& entry : connections_)
	{
		FcgiConnection* c = entry.second;
		if (!c->IsHeld() && qualifies(*c))
		{
			Take(c);
			taken.push_back(c);
		}
	}
	return taken;
}

bool CFCGIListener::Stop()
{
	stopped_ = true;
	{
		std::lock_guard<std::mutex> accepting(acceptMutex_);
		// Connections the kernel has completed already would be reset with
		// the listening socket, and their requests are in flight too: they
		// are taken first and served like any other.
		for (int i = 0; i < kBacklog && listenSocket_ != platform::kInvalidSocket; ++i)
		{
			platform::PollEntry entry{listenSocket_, false};
			if (platform::PollReadable(&entry, 1, 0) <= 0 || !entry.readable)
				break;
			bool acceptFailed = false;
			FcgiConnection* c = AcceptOne(&acceptFailed);
			if (acceptFailed)
				break;
			if (c != nullptr)
				GiveBack(c);
		}
		if (listenSocket_ != platform::kInvalidSocket)
			platform::CloseSocket(listenSocket_);
		listenSocket_ = platform::kInvalidSocket;
	}
	std::unique_lock<std::mutex> lock(mutex_);
	stopping_ = true;
	const int64_t timeoutMs = limits_.stopTimeoutMs;
	const int64_t end = clock_.NowMs() + timeoutMs;
	// The idle kept connections go at once; one with bytes waiting that no
	// worker has read yet holds the start of a request.
	std::vector<FcgiConnection*> closing = TakeWaiting([](const FcgiConnection& c) {
		return c.idle && platform::WaitReadable(c.socket, 0) != platform::WaitResult::Ready;
	});
	// Taken under the lock, closed outside it.
	auto closeTaken = [&]() {
		lock.unlock();
		for (FcgiConnection* c : closing)
			Close(c);
		closing.clear();
		lock.lock();
	};
	const size_t open = connections_.size();
	closeTaken();
	const size_t running = connections_.size();
	lock.unlock();
	server_.Log("Stopping: " + Counted(running, "request") + " running, " + Counted(open, "connection") + " open",
		LL_INFO);
	lock.lock();

	for (;;)
	{
		if (connections_.empty())
			return true;
		const int64_t left = end - clock_.NowMs();
		if (left <= 0)
			break;
		stopWake_.wait_for(lock, std::chrono::milliseconds(clock_.RealWaitMs(left)));
	}
	// Out of time: what no thread holds closes now; what a thread holds is cut
	// off (its sends and receives fail) and closes as it is given back.
	size_t held = 0;
	for (auto& entry : connections_)
	{
		FcgiConnection* c = entry.second;
		if (c->IsHeld())
		{
			++held;
			c->hold = Hold::HeldCut;
			platform::ShutdownBoth(c->socket);
		}
	}
	closing = TakeWaiting([](const FcgiConnection&) { return true; });
	// Taken: their fields are this thread's now.
	size_t draining = 0;
	for (FcgiConnection* c : closing)
		draining += c->output.Unsent() > 0 ? 1 : 0;
	const size_t arriving = closing.size() - draining;
	closeTaken();
	lock.unlock();
	std::string cut;
	for (const auto& part : {std::make_pair(held, "request still running"),
			 std::make_pair(draining, "answer still draining"), std::make_pair(arriving, "request still arriving")})
	{
		if (part.first > 0)
			cut += (cut.empty() ? "" : ", ") + Counted(part.first, part.second);
	}
	server_.Log("Stop time-out of " + SecondsText(timeoutMs) + " s passed: cut " + cut, LL_WARNING);
	lock.lock();
	return false;
}
