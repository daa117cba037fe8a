// The FastCGI port: the listening socket and its accept step, the admission
// of the allowed clients, the worker threads that serve the connections (see
// fcgi_connection.h), the hold map that says which thread has a connection,
// a deadline thread that closes the connections a peer keeps waiting too
// long, and the stop.
//
// The workers take turns at the listener's readiness set (fcgi_turns.h). The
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
//   listed in the hold map (which owns it) and held by the accepting thread;
// - held by one thread at a time (its Hold, under mutex_): a worker that
//   Claims it from a report (the set's, or its own when a turn ended with
//   more to read), the thread adding it, or the thread about to close it.
//   Only the holder touches its socket, driver and buffers (the connection's
//   `holder` role; checked in debug builds); a report for a held one makes
//   its holder serve it again;
// - given back (GiveBack) with its next deadline, which waits in the ordered
//   deadlines (fcgi_deadlines.h); the deadline thread takes it when that
//   deadline passes;
// - dies in Close, the one place that unlists and frees a connection, called
//   by its holder (a worker, the deadline thread, Stop).
// Workers and the deadline thread run until the process ends; the deadline
// thread sleeps until the earliest deadline (without any, until one comes),
// and so does the standby while no worker serves anything: an idle listener
// has no timed wake-up.
// Deadlines are kept in the listener's clock, which tests can drive.
//
// Lock order: acceptMutex_, then mutex_; the turns' lock, then mutex_ (a
// claim runs under the turns' lock). None is held across an action or a
// blocking socket call (the leader lets go of the turns' lock for its wait),
// and mutex_ across no close. acceptMutex_ is held while a refused peer's
// socket is closed (Admit) and while Stop closes the listening socket, so
// that no worker accepts on a closed descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/annotated_mutex.h"
#include "server/interface/IThread.h"
#include "server/interface/Types.h"
#include "platform/clock.h"
#include "platform/readiness_set.h"
#include "platform/tcp_listener.h"
#include "server/web/fastcgi/fcgi_allowed_clients.h"
#include "server/web/fastcgi/fcgi_deadlines.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_memory_budget.h"
#include "server/web/fastcgi/fcgi_turns.h"

class ActionRunner;
class CFCGIListener;
class IServer;
class FcgiConnection;
class ThreadStarter;

// One of the listener's worker threads.
class CWorkerThread final : public IThread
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
	// warning that names its address. An opened listener starts its deadline
	// thread and its workerCount workers with threads, and they use it until
	// the process ends: never destroy one that opened and did not fail. When
	// the system allows fewer threads, it serves with the workers it got
	// ("Started 2 of 5 FastCGI worker threads (...)", a warning); when it
	// gets no worker of one or more, or no deadline thread, it fails: the
	// port is closed, no thread of its own runs and `failed` is set. The
	// time-outs run on the clock. The requests' actions run through actions;
	// the rest of the front's work (parameters, log lines, uploaded files)
	// goes through server. Server, actions, the starter and the clock must
	// outlive the listener.
	CFCGIListener(IServer& server, ActionRunner& actions, ThreadStarter& threads, int workerCount, uint16_t port,
		platform::Clock& clock);
	~CFCGIListener();
	CFCGIListener(const CFCGIListener&) = delete;
	CFCGIListener& operator=(const CFCGIListener&) = delete;

	// One accept step of the accepting thread (call from that one thread).
	// With workers, they accept themselves and this only waits out the
	// time-out; without, it waits up to timeoutMs for a connection and holds
	// it, unserved. A failed accept (no descriptor left, say) pauses
	// accepting 50 ms on the listener's clock, so that the open connections
	// are served meanwhile and accepting resumes soon after one closes; one
	// error line names the error when accepting starts to fail ("Accepting
	// client failed (error 24: Too many open files)"), one info line with the
	// count of failed tries when it works again. A failed or stopped listener
	// only waits out the time-out. The time-out is real time, as the wait for
	// a connection is: it paces the caller's loop.
	void AcceptClient(int timeoutMs);

	// Ends the service, from the accepting thread after its last AcceptClient:
	// closes the listening socket and the idle kept connections, lets every
	// request of which bytes have arrived run and its answer go out (closing
	// its connection afterwards) for at most the stop time-out, then closes
	// what is left. Logs its start with what it waits for ("Stopping: 3
	// requests running, 12 connections open": the requests in flight, at
	// least one on each connection that is not idle) and, past the time-out, one
	// warning with what it cut. True when everything finished in time. Once;
	// safe while workers run.
	bool Stop() EXCLUDES(acceptMutex_, mutex_);

	// The bounds for connections accepted from now on (tests). Any thread.
	void SetLimits(const FcgiLimits& limits) EXCLUDES(mutex_);
	FcgiLimits Limits() EXCLUDES(mutex_);
	// What the requests of its connections hold in memory now (statistics and
	// tests). Any thread.
	const FcgiMemoryBudget& MemoryBudget() const { return memoryBudget_; }

	// The port actually listened on.
	uint16_t Port() const;
	// Connections open now (diagnostics). Any thread.
	size_t ClientCount() EXCLUDES(mutex_);
	// The earliest deadline of a connection no thread holds, in the
	// listener's clock; INT64_MAX when there is none (tests). Any thread.
	int64_t NextDeadline() EXCLUDES(mutex_);
	// Bytes its connections have fed to their drivers so far, each slice
	// counted once its driver has acted on it (tests: the records a peer sent
	// have been read and acted on once this has grown by their size). Any
	// thread.
	uint64_t BytesFed() const { return bytesFed_.load(); }
	// The connections no thread holds whose socket has bytes waiting that no
	// worker has read yet (tests: a peer's bytes have reached a connection
	// that reads them only later, as one whose answer waits). Any thread.
	size_t WaitingWithBytes() EXCLUDES(mutex_);
	// How often the stop has read the clock and begun to wait for the
	// connections left, its time-out not yet passed (tests: once this has
	// grown after the clock moved, the stop has seen that time and waits on).
	// Any thread.
	uint64_t StopWaits() EXCLUDES(mutex_);
	// How often the deadline thread has read the clock, found nothing due
	// and begun to wait (tests: once this has grown after the clock moved,
	// what was not due at that time is still open). Any thread.
	uint64_t DeadlineWaits() EXCLUDES(mutex_);

	bool failed = false;

private:
	friend class CWorkerThread;
	class DeadlineThread;

	// Who has a connection; each change is one of the named steps (Admit,
	// Claim, Take, GiveBack and Release, the deadline and the stop).
	enum class Hold
	{
		Waiting,        // given back: watched for its socket, its deadline in the ordered set
		WaitingGraced,  // waiting, its deadline put off once since it was given back
		Held,           // one thread has it: a worker, the accepting thread, or a closer
		HeldReported,   // held, and its socket reported meanwhile: its holder serves it again
		HeldCut         // held when a stop ran out of time: closed as it is given back
	};
	// A connection's line in the hold map, which owns the connection.
	struct HoldEntry
	{
		explicit HoldEntry(std::unique_ptr<FcgiConnection> c);
		HoldEntry(HoldEntry&&) noexcept;
		~HoldEntry();

		// Moved out only by Close, which frees it once mutex_ is let go.
		std::unique_ptr<FcgiConnection> connection;
		Hold hold = Hold::Held;
		bool idle = true;      // between requests with nothing of the next one read
		int64_t deadline = 0;  // while waiting: when the deadline thread closes it
		// Its place in the ordered deadlines; it stays while a thread holds
		// the connection, and while it is a little early (see FcgiDeadlines).
		FcgiDeadlines::Entry queued;

		bool IsHeld() const { return hold == Hold::Held || hold == Hold::HeldReported || hold == Hold::HeldCut; }
	};

	// The worker's loop: takes a report and serves its connection.
	void WorkerLoop() EXCLUDES(mutex_);
	// Accepts one connection the listening socket holds: the connection,
	// admitted and held by the caller; null when there was none or it was
	// refused. *acceptFailed: accepting failed for want of a descriptor or the
	// like (logged once per run of failures).
	FcgiConnection* AcceptOne(bool* acceptFailed) REQUIRES(acceptMutex_) EXCLUDES(mutex_);
	// Accepts a connection the listening socket reported and serves it.
	void AcceptAndServe() EXCLUDES(acceptMutex_, mutex_);
	// Serves a connection the worker holds until it gives it back or closes it.
	void Serve(FcgiConnection* c) EXCLUDES(mutex_);
	// Lets go of the held connection with its next deadline; true when it was
	// reported while held, and the caller holds it still and serves it again.
	// Closes it instead during a stop when it is idle, or when the stop cut it.
	// turnUsedUp: it has more to read or send, and is reported again behind
	// the reports waiting (never true returned then).
	bool GiveBack(FcgiConnection* c, bool turnUsedUp = false) EXCLUDES(mutex_);
	// A socket just accepted from peer: its connection, listed (so that a stop
	// sees it) and held by the caller; null when the peer is not allowed (the
	// socket is closed then).
	FcgiConnection* Admit(SOCKET_HANDLE socket, uint32_t peer) REQUIRES(acceptMutex_) EXCLUDES(mutex_);
	// Takes the connection of a report; null when it is gone or held. A
	// report of a hang-up is kept with the connection either way.
	FcgiConnection* Claim(uint64_t key, bool hungUp) REQUIRES(mutex_);
	// The entry is not held: the caller holds it now, and its deadline is gone.
	void Take(HoldEntry& entry) REQUIRES(mutex_);
	// The entry is held: it waits, not held, for its deadline.
	void Release(HoldEntry& entry, int64_t deadline, bool idle) REQUIRES(mutex_);
	// The entry has no place in the deadlines: it gets one at `at`.
	void Queue(HoldEntry& entry, int64_t at) REQUIRES(mutex_);
	// Removes the connection its caller holds from the hold map and frees it
	// (closing its socket). The one place a connection dies.
	void Close(FcgiConnection* c) EXCLUDES(mutex_);
	// Closes the connections taken, letting go of mutex_ meanwhile.
	void CloseTaken(std::vector<FcgiConnection*>* taken) REQUIRES(mutex_);
	// The connections that no thread holds and that qualify are taken by the
	// caller, for it to close.
	std::vector<FcgiConnection*> TakeWaiting(bool (*qualifies)(const HoldEntry&)) REQUIRES(mutex_);
	// The requests in flight on the connections open, for the stop's line.
	size_t RequestsInFlight() REQUIRES(mutex_);
	// The deadline thread's loop; returns only when the constructor gave up
	// its start (deadlineQuit_).
	void WatchDeadlines() EXCLUDES(acceptMutex_, mutex_);
	// The constructor, when its threads could not be started: ends the
	// deadline thread (when it runs) and waits until it has left the
	// listener, then closes the port and sets `failed`.
	void GiveUpStart() EXCLUDES(acceptMutex_, mutex_);
	// The connections whose deadline has passed, taken by the caller; a peer
	// that waits for a worker gets its deadline put off once instead.
	std::vector<FcgiConnection*> TakeExpired(int64_t now) REQUIRES(mutex_);
	// The deadline thread must wake by then.
	void WakeBy(int64_t deadline) REQUIRES(mutex_);
	// Stop's first step: takes the connections the kernel completed already
	// and closes the listening socket.
	void StopAccepting() EXCLUDES(acceptMutex_, mutex_);
	// Stop past its time-out: cuts what is left and logs what it cut, letting
	// go of mutex_ meanwhile.
	void CutTheRest(int64_t timeoutMs) REQUIRES(mutex_);

	IServer& server_;
	ActionRunner& actions_;
	ThreadStarter& threads_;
	platform::Clock& clock_;
	// Shared by the drivers of its connections, which it outlives.
	FcgiMemoryBudget memoryBudget_;
	wendro::Mutex acceptMutex_ ACQUIRED_BEFORE(mutex_);
	// Closed by Stop. The accepting thread, the one that stops, reads it
	// without the lock too (see AcceptClient).
	SOCKET_HANDLE listenSocket_ GUARDED_BY(acceptMutex_) = platform::kInvalidSocket;
	uint16_t port_ = 0;
	const FcgiAllowedClients allowedClients_;
	FcgiRefusalLog refusals_ GUARDED_BY(acceptMutex_);
	int failedAccepts_ GUARDED_BY(acceptMutex_) = 0;  // in a row: the failure is logged once per run
	bool stopped_ = false;                                  // accepting thread only
	platform::ReadinessSet readiness_;
	FcgiTurns turns_;
	std::vector<CWorkerThread*> workers_;  // made by the constructor, never freed
	DeadlineThread* deadlineThread_ = nullptr;
	std::atomic<uint64_t> nextSerial_{1};  // readiness keys; 0 is the listening socket's
	std::atomic<uint64_t> bytesFed_{0};     // see BytesFed

	wendro::Mutex mutex_;
	FcgiLimits limits_ GUARDED_BY(mutex_);
	// Every open connection by its readiness key.
	std::unordered_map<uint64_t, HoldEntry> connections_ GUARDED_BY(mutex_);
	// An entry for every connection no thread holds, never later than its
	// deadline (and some of the held ones); the deadline thread's wake time.
	FcgiDeadlines deadlines_ GUARDED_BY(mutex_);
	wendro::CondVar deadlineWake_;       // the deadline thread's wait, with mutex_
	uint64_t deadlineWaits_ GUARDED_BY(mutex_) = 0;  // see DeadlineWaits
	bool deadlineQuit_ GUARDED_BY(mutex_) = false;   // a failed start ends the deadline thread
	bool deadlineEnded_ GUARDED_BY(mutex_) = false;  // it has, and touches the listener no more
	wendro::CondVar deadlineEndedWake_;             // GiveUpStart's wait for that, with mutex_
	std::atomic<bool> stopping_{false};  // set under mutex_; read anywhere
	wendro::CondVar stopWake_;           // Stop's wait for connections to close, with mutex_
	uint64_t stopWaits_ GUARDED_BY(mutex_) = 0;  // see StopWaits
	int64_t acceptResumeAt_ GUARDED_BY(mutex_) = 0;  // when a paused accepting resumes (0: not paused)
};
