// The FastCGI port: the listening socket and its accept step, the worker
// threads that read the connections, run their requests and send their
// answers, and a deadline thread that closes the connections a peer keeps
// waiting too long.
//
// The workers take turns at the listener's readiness set: one of them at a
// time waits on it (the leader) and takes what one wait reports, a worker
// coming back from a turn takes the next report queued or, when none waits on
// the set, waits itself, and the others are parked. A parked worker is woken
// only for a backlog of reports, one at a time, and only while fewer workers
// serve than the process has processors, so that while the workers keep up a
// request costs no sleep and wake-up of a thread; the first parked one
// (the standby) looks every few milliseconds whether reports wait or the set
// has gone unwatched with no worker back meanwhile, and then takes them, so
// that an action that runs long holds up no other connection for longer. The
// listening socket's report makes a worker accept the connection and serve it
// at once; a connection's socket is reported at each change (bytes arrived,
// room to send after a refused send, hang-up). An answer the socket does not
// take at once waits in its connection's output buffer; the worker goes back
// to work, and whichever worker takes the next report sends on. The next
// request of a connection is read only after its answer has gone out; what
// arrived behind a request is read before its action runs, unless the
// receive that brought the request emptied the socket just before. A
// worker's turn at one connection lasts a bounded number of receives and
// sending rounds; a connection that has more then is reported again behind
// the reports waiting, so that a peer that sends without end keeps no worker
// from the others.
//
// A connection's life, each step in one function:
// - born in Admit, from every accept (AcceptClient without workers, a
//   worker's AcceptAndServe, Stop taking the connections already completed),
//   listed and held by the accepting thread;
// - held by one thread at a time (its Hold, under mutex_): a worker that
//   Claims it from a report (the set's, or its own when a turn ended with
//   more to read), the thread adding it, or the thread about to close it. Only the holder touches its socket, driver and buffers (checked
//   in debug builds); a report for a held one makes its holder serve it again;
// - given back (GiveBack) with its next deadline, which waits in one ordered
//   set; the deadline thread takes it when that deadline passes;
// - dies in Close, the one place that unlists and frees a connection, called
//   by its holder (a worker, the deadline thread, Stop).
// Workers and the deadline thread run until the process ends; the deadline
// thread sleeps until the earliest deadline (without any, until one comes),
// and so does the standby while no worker serves anything: an idle listener
// has no timed wake-up.
// Deadlines are kept in the listener's clock, which tests can drive.
//
// Lock order: acceptMutex_, then mutex_ (both plain std::mutex); neither is
// held across an action or a blocking socket call (the leader lets go of
// mutex_ for its wait), and mutex_ across no close. The workers' turns (the
// reports queued, the leader, the parked workers) are under mutex_ too; a
// parked worker is woken after its waker has let go of it. acceptMutex_ is held while a refused peer's socket is closed (Admit)
// and while Stop closes the listening socket, so that no worker accepts on a
// closed descriptor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/interface/IThread.h"
#include "server/interface/Types.h"
#include "platform/clock.h"
#include "platform/readiness_set.h"
#include "platform/tcp_listener.h"
#include "server/web/fastcgi/fcgi_allowed_clients.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_memory_budget.h"

class CFCGIListener;
class IServer;
struct FcgiConnection;

// One of the listener's worker threads.
class CWorkerThread : public IThread
{
public:
	explicit CWorkerThread(CFCGIListener& listener) : listener_(listener) {}

	// Waits on its listener's readiness set and serves what it reports, for ever.
	void Run() override;

private:
	CFCGIListener& listener_;
};

class CFCGIListener
{
public:
	static const int kBacklog = 10000;

	// Opens the port on every IPv4 address and logs each step; reads `failed`
	// afterwards. Port 0 takes a free port (see Port()). The bounds come from
	// the server parameters (see fcgi_limits.h); connections are taken only
	// from the allowed clients of the server parameter or the environment (see
	// fcgi_allowed_clients.h), one from elsewhere is closed at accept with a
	// warning that names its address. An opened listener starts its
	// workerCount workers and its deadline thread, which use it until the
	// process ends: never destroy one that opened. The time-outs run on the
	// clock (which must outlive the listener).
	CFCGIListener(IServer& server, int workerCount, uint16_t port, platform::Clock& clock = platform::SystemClock());
	~CFCGIListener();
	CFCGIListener(const CFCGIListener&) = delete;
	CFCGIListener& operator=(const CFCGIListener&) = delete;

	// One accept step of the accepting thread (call from that one thread).
	// With workers, they accept themselves and this only waits out the
	// time-out; without, it waits up to timeoutMs for a connection and holds
	// it, unserved. A failed accept (no descriptor left, say) pauses
	// accepting 50 ms, so that the open connections are served meanwhile and
	// accepting resumes soon after one closes. A failed or stopped listener
	// only waits out the time-out.
	void AcceptClient(int timeoutMs);

	// Ends the service, from the accepting thread after its last AcceptClient:
	// closes the listening socket and the idle kept connections, lets every
	// request of which bytes have arrived run and its answer go out (closing
	// its connection afterwards) for at most the stop time-out, then closes
	// what is left. Logs its start with what it waits for ("Stopping: 3
	// requests running, 12 connections open") and, past the time-out, one
	// warning with what it cut. True when everything finished in time. Once;
	// safe while workers run.
	bool Stop();

	// The bounds for connections accepted from now on (tests). Any thread.
	void SetLimits(const FcgiLimits& limits);
	FcgiLimits Limits();
	// What the requests of its connections hold in memory now (statistics and
	// tests). Any thread.
	const FcgiMemoryBudget& MemoryBudget() const { return memoryBudget_; }

	// The port actually listened on.
	uint16_t Port() const;
	// Connections open now (diagnostics). Any thread.
	size_t ClientCount();
	// The earliest deadline of a connection no thread holds, in the
	// listener's clock; INT64_MAX when there is none (tests). Any thread.
	int64_t NextDeadline();

	bool failed = false;

private:
	friend class CWorkerThread;
	class DeadlineThread;
	struct IdleWorker;
	// A readiness report not served yet.
	struct Report
	{
		uint64_t key;
		bool hungUp;
	};

	// The worker's loop: takes a report and serves its connection.
	void WorkerLoop();
	// The worker's next report: true for the listening socket's, else *c is
	// the connection to serve, held. Waits on the set when no worker does,
	// else parks until woken. `served`: the worker comes back from a turn.
	bool NextTurn(IdleWorker& me, bool served, FcgiConnection** c);
	// Caller holds mutex_ through `lock`, and no worker waits on the set: waits
	// on it up to timeoutMs (negative: without end), the mutex let go
	// meanwhile, and queues what it reports.
	void Lead(std::unique_lock<std::mutex>& lock, int timeoutMs);
	// Caller holds mutex_ through `lock`: sleeps until woken for a report, or,
	// as the standby, until the set wants a worker that nobody gives it.
	void Park(IdleWorker& me, std::unique_lock<std::mutex>& lock);
	// Caller holds mutex_: takes a parked worker to serve the reports waiting,
	// for the caller to wake once it let go of mutex_; null when one is woken
	// already (it wakes the next) or none is parked.
	IdleWorker* WakeOne();
	// Caller holds mutex_ through `lock`: the connection key is reported
	// again, behind what the set holds now.
	void ReportAgain(uint64_t key, std::unique_lock<std::mutex>& lock);
	// Accepts one connection the listening socket holds: the connection,
	// admitted and held by the caller; null when there was none or it was
	// refused. *acceptFailed: accepting failed for want of a descriptor or the
	// like (logged once per run of failures). Caller holds acceptMutex_.
	FcgiConnection* AcceptOne(bool* acceptFailed);
	// Accepts a connection the listening socket reported and serves it.
	void AcceptAndServe();
	// Serves a connection the worker holds until it gives it back or closes it.
	void Serve(FcgiConnection* c);
	// Runs the ready requests and feeds the input not fed yet, until both
	// are done or the answer has bytes unsent; false when it closed c.
	bool Process(FcgiConnection* c);
	// While an answer is still going out, and before a request runs, reads
	// and feeds (without running anything) what the peer has sent, so that
	// an abort of a request waiting ends that request at once; stops at the
	// bounds on unfinished requests and unsent output, or after `receives`
	// receives. False when it closed c.
	bool ReadAhead(FcgiConnection* c, int receives);
	// Feeds one slice; false when it closed c.
	bool Feed(FcgiConnection* c, const char* data, size_t length);
	// Feeds the next slice of c's received bytes not fed yet (there are
	// some); false when it closed c.
	bool FeedNextSlice(FcgiConnection* c);
	// Lets go of the held connection with its next deadline; true when it was
	// reported while held, and the caller holds it still and serves it again.
	// Closes it instead during a stop when it is idle, or when the stop cut it.
	// turnUsedUp: it has more to read or send, and is reported again behind
	// the reports waiting (never true returned then).
	bool GiveBack(FcgiConnection* c, bool turnUsedUp = false);
	// A socket just accepted from peer: its connection, listed (so that a stop
	// sees it) and held by the caller; null when the peer is not allowed (the
	// socket is closed then).
	FcgiConnection* Admit(SOCKET_HANDLE socket, uint32_t peer);
	// Caller holds mutex_: takes the connection of a report; null when it is
	// gone or held. A report of a hang-up is kept with the connection either way.
	FcgiConnection* Claim(uint64_t key, bool hungUp);
	// Caller holds mutex_ and c is not held: the caller holds it now, and its
	// deadline is gone.
	void Take(FcgiConnection* c);
	// Caller holds mutex_ and c is held: it waits, not held, for its deadline.
	void Release(FcgiConnection* c, int64_t deadline, bool idle);
	// Caller holds mutex_ and c has no entry in deadlines_: it gets one at `at`.
	void Queue(FcgiConnection* c, int64_t at);
	// Removes the connection its caller holds and frees it (closing its
	// socket). The one place a connection dies. Caller does not hold mutex_.
	void Close(FcgiConnection* c);
	// Caller holds mutex_: the connections that no thread holds and that
	// qualify are taken by the caller, for it to close.
	std::vector<FcgiConnection*> TakeWaiting(bool (*qualifies)(const FcgiConnection&));
	// The deadline thread's loop.
	void WatchDeadlines();
	// Caller holds mutex_: the connections whose deadline has passed, taken
	// by the caller; a peer that waits for a worker gets its deadline put off
	// once instead.
	std::vector<FcgiConnection*> TakeExpired(int64_t now);
	// A connection whose time is up: its refused requests still taking in
	// what they are sent are answered (as far as the socket takes it at once)
	// before it is closed. The caller holds it.
	void AnswerRefusals(FcgiConnection* c);
	// Caller holds mutex_: the thread must wake by then.
	void WakeBy(int64_t deadline);

	IServer& server_;
	platform::Clock& clock_;
	// Shared by the drivers of its connections, which it outlives.
	FcgiMemoryBudget memoryBudget_;
	// The processors the process may run on when it opened: no more workers
	// than these are woken for a backlog.
	const int processors_;
	std::mutex acceptMutex_;
	// Closed by Stop; GUARDED_BY(acceptMutex_) where workers accept.
	SOCKET_HANDLE listenSocket_ = platform::kInvalidSocket;
	uint16_t port_ = 0;
	const FcgiAllowedClients allowedClients_;
	FcgiRefusalLog refusals_;
	bool acceptFailing_ = false;  // GUARDED_BY(acceptMutex_): the failure is logged once per run
	bool stopped_ = false;        // accepting thread only
	platform::ReadinessSet readiness_;
	std::vector<CWorkerThread*> workers_;  // made by the constructor, never freed
	DeadlineThread* deadlineThread_ = nullptr;
	std::atomic<uint64_t> nextSerial_{1};  // readiness keys; 0 is the listening socket's

	std::mutex mutex_;
	FcgiLimits limits_;  // GUARDED_BY(mutex_)
	// Every open connection by its readiness key. GUARDED_BY(mutex_)
	std::unordered_map<uint64_t, FcgiConnection*> connections_;
	// An entry for every connection no thread holds, by time and key, never
	// later than its deadline (and some of the held ones). GUARDED_BY(mutex_)
	std::set<std::pair<int64_t, uint64_t>> deadlines_;
	std::condition_variable deadlineWake_;  // the deadline thread's wait, with mutex_
	int64_t deadlineWakeAt_ = INT64_MAX;    // GUARDED_BY(mutex_): when it wakes next
	std::atomic<bool> stopping_{false};     // set under mutex_; read anywhere
	std::condition_variable stopWake_;      // Stop's wait for connections to close, with mutex_
	int64_t acceptResumeAt_ = 0;            // GUARDED_BY(mutex_): when a paused accepting resumes (0: not paused)

	// The workers' turns, GUARDED_BY(mutex_): at most one worker waits on the
	// set (the leader); the reports of one wait that it does not serve itself
	// queue here, and a parked worker is woken for them.
	std::deque<Report> reports_;
	bool leading_ = false;             // a worker waits on the set
	std::vector<IdleWorker*> parked_;  // in the order they parked
	bool waking_ = false;              // one parked is woken and not running yet
	// The parked worker that looks every few milliseconds whether the set
	// wants a worker (see kStandbyLookMs); asleep while nothing is served.
	IdleWorker* standby_ = nullptr;
	bool standbyAsleep_ = false;
	int servingWorkers_ = 0;           // workers between a turn's start and end
	uint64_t turnsTaken_ = 0;          // counts the workers' returns for a turn
};
