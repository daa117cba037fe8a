// One accepted web-server connection: its socket, its output and its driver,
// and the serve loop that reads its requests, runs them and sends their
// answers.
//
// Its life:
// - born in the listener's Admit, from an accept, listed in the listener's
//   hold map and held by the accepting thread;
// - held by one thread at a time, as the listener's hold map says: a worker
//   that claimed it from a report, the thread that accepted it, or the
//   thread about to close it. Only the holder calls the methods that require
//   `holder` (it says so with AssertHeldHere, after the listener's mutex
//   handed it over); its socket, output and driver are touched by nobody
//   else;
// - between two holders it waits, not held, in the readiness set and in the
//   listener's deadlines. Three things look at or act on it from another
//   thread meanwhile, each a method of its own below: the deadline thread's
//   PeerWaitsGraceMs and the stop's HasBytesWaiting (both under the
//   listener's mutex and only while no thread holds it, so never beside its
//   holder), and the stop's CutOff (while a thread holds it);
// - dies when its holder hands it to the listener's Close, which unlists and
//   deletes it; the destructor closes its socket, which takes it out of the
//   readiness set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/annotated_mutex.h"
#include "platform/clock.h"
#include "platform/readiness_set.h"
#include "server/interface/Types.h"
#include "server/web/fastcgi/connection_output.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"

class ActionRunner;
class IServer;

// The role of the one thread that holds a connection. Not a lock: the
// listener's hold map hands it over under the listener's mutex.
class CAPABILITY("holder") FcgiHolderRole
{
};

class FcgiConnection
{
public:
	// How a turn at the connection ended.
	enum class TurnEnd
	{
		Wait,         // waits for its socket: given back
		TurnUsedUp,   // has more to read or send: given back, reported again behind the others
		Close         // done or failed: the holder closes it
	};

	// Takes the socket. `stopping` (the listener's) ends a kept connection
	// after its answer; `budget` is what the listener's connections may hold
	// in memory together; `bytesFed` (the listener's) grows by each slice of
	// input once its driver has acted on it. Server, clock, stopping, budget
	// and bytesFed outlive the connection, and so does actions, which runs its
	// requests' actions.
	FcgiConnection(uint64_t readinessKey, SOCKET_HANDLE connected, IServer& server, ActionRunner& actions,
		const FcgiLimits& limits,
		platform::Clock& clock, const std::atomic<bool>& stopping, FcgiMemoryBudget& budget,
		std::atomic<uint64_t>& bytesFed);
	FcgiConnection(const FcgiConnection&) = delete;
	FcgiConnection& operator=(const FcgiConnection&) = delete;

	// Its readiness key; never reused. Any thread.
	uint64_t Key() const { return key_; }

	// The thread that takes the connection, under the listener's mutex.
	void NoteHolder();
	// The calling thread holds the connection (checked in debug builds).
	void AssertHeldHere() const ASSERT_CAPABILITY(holder_);

	// The start of a worker's turn: its receives and sending rounds count
	// from here.
	void StartTurn() REQUIRES(holder_);
	// Sends what waits, reads and feeds what arrived and runs the ready
	// requests, until it has to wait for its socket, the turn is used up, or
	// it is to close.
	TurnEnd Serve() REQUIRES(holder_);
	// Watches its socket in the set from its first give-back on (also for
	// room to send while an answer waits). One the set cannot take is never
	// reported; its deadline closes it.
	void Watch(platform::ReadinessSet& readiness) REQUIRES(holder_);
	// When the deadline thread closes it, in the listener's clock.
	int64_t NextDeadline() const REQUIRES(holder_);
	// Between requests, nothing of the next read and nothing unsent.
	bool Idle() const REQUIRES(holder_);
	// Its answer still has bytes unsent.
	bool Draining() const REQUIRES(holder_);
	// A connection whose time is up: its refused requests still taking in
	// what they are sent are answered (as far as the socket takes it at once)
	// before it is closed.
	void AnswerRefusals() REQUIRES(holder_);

	// The set reported that the peer hung up: its socket is read to the end.
	// Any thread.
	void NoteHungUp() { peerHungUp_.store(true); }
	// The requests open in its driver (arriving, running or waiting to run),
	// as its holder last saw them: after each slice fed and each request
	// done. Any thread.
	size_t RequestsOpen() const { return requestsOpen_.load(std::memory_order_relaxed); }

	// The deadline thread, for a connection no thread holds (under the
	// listener's mutex, so no holder runs beside it): the time its deadline
	// is put off by when the peer has done its part (read the answer, or sent
	// more) and only waits for a worker; 0 when it does not.
	int64_t PeerWaitsGraceMs() const NO_THREAD_SAFETY_ANALYSIS;
	// The stop (and the listener's WaitingWithBytes), for a connection no
	// thread holds (as above): bytes wait in its socket, the start of a
	// request.
	bool HasBytesWaiting() const NO_THREAD_SAFETY_ANALYSIS;
	// The stop, for a connection a thread holds past the stop time-out: its
	// sends and receives fail from now on, so that its holder lets it go. A
	// shutdown is safe beside the holder's calls on the same socket.
	void CutOff() NO_THREAD_SAFETY_ANALYSIS;

private:
	enum class Phase
	{
		Idle,    // between requests: the idle time-out
		Header,  // BEGIN_REQUEST to the end of PARAMS: the request time-out
		Body     // the body: the body time-out between two pieces
	};

	// Runs the ready requests and feeds the input not fed yet, until both
	// are done or the answer has bytes unsent; false when it is to close.
	bool Process() REQUIRES(holder_);
	// While an answer is still going out, and before a request runs, reads
	// and feeds (without running anything) what the peer has sent, so that
	// an abort of a request waiting ends that request at once; stops at the
	// bounds on unfinished requests and unsent output, or after `receives`
	// receives. False when it is to close.
	bool ReadAhead(int receives) REQUIRES(holder_);
	// Feeds one slice; false when it is to close.
	bool Feed(const char* data, size_t length) REQUIRES(holder_);
	// Feeds the next slice of the received bytes not fed yet (there are
	// some); false when it is to close.
	bool FeedNextSlice() REQUIRES(holder_);
	// Receives straight into the buffer of unfed bytes, all fed before; the
	// result of ReceiveSome.
	long Receive() REQUIRES(holder_);
	bool Unfed() const REQUIRES(holder_) { return unfedAt_ < unfedEnd_; }
	int64_t PhaseTimeoutMs() const REQUIRES(holder_);
	// Sets the phase after what was read; `progress`: bytes came or went.
	void NotePhase(bool progress, int64_t now) REQUIRES(holder_);
	void PublishRequests() REQUIRES(holder_);

	FcgiHolderRole holder_;
	const uint64_t key_;
	IServer& server_;
	ActionRunner& actions_;
	platform::Clock& clock_;
	const std::atomic<bool>& stopping_;
	std::atomic<uint64_t>& bytesFed_;
	const SOCKET_HANDLE socket_;
	const FcgiLimits limits_;
	ConnectionOutput output_ GUARDED_BY(holder_);   // owns the socket; outlives the driver
	FCGIProtocolDriver driver_ GUARDED_BY(holder_);  // writes through output_
	// Received, not fed yet: [unfedAt_, unfedEnd_). The buffer is kept while a
	// worker's turn lasts, or while its bytes wait behind an answer unsent.
	std::unique_ptr<char[]> unfed_ GUARDED_BY(holder_);
	size_t unfedAt_ GUARDED_BY(holder_) = 0;
	size_t unfedEnd_ GUARDED_BY(holder_) = 0;
	bool closeWanted_ GUARDED_BY(holder_) = false;       // a request did not keep it: closed when its ready requests are done
	bool closeAfterOutput_ GUARDED_BY(holder_) = false;  // closed once the unsent bytes are out
	bool watched_ GUARDED_BY(holder_) = false;           // in the readiness set (from its first give-back)
	bool watchedWritable_ GUARDED_BY(holder_) = false;   // watched for room to send too
	bool peerEnded_ GUARDED_BY(holder_) = false;         // a read ahead found the end of the peer's sending
	// The last receive emptied the socket and no action has run since: what
	// the peer sends next arrives after the request about to run, so there is
	// nothing to read ahead yet.
	bool drained_ GUARDED_BY(holder_) = false;
	int turnSteps_ GUARDED_BY(holder_) = 0;          // receives and sending rounds of the worker's turn so far
	int64_t refusedSince_ GUARDED_BY(holder_) = -1;  // since when a refused request takes in its rest (-1: none)
	Phase phase_ GUARDED_BY(holder_) = Phase::Idle;
	int64_t phaseSince_ GUARDED_BY(holder_) = 0;
	std::atomic<bool> peerHungUp_{false};
	std::atomic<size_t> requestsOpen_{0};
#ifndef NDEBUG
	std::thread::id holderThread_;  // written by the taker under the listener's mutex
#endif
};
