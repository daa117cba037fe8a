#include "server/web/fastcgi/fcgi_connection.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "server/interface/IServer.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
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
}  // namespace

FcgiConnection::FcgiConnection(uint64_t readinessKey, SOCKET_HANDLE connected, IServer& server,
	ActionRunner& actions, const FcgiLimits& limits, platform::Clock& clock, const std::atomic<bool>& stopping, FcgiMemoryBudget& budget,
	std::atomic<uint64_t>& bytesFed)
	: key_(readinessKey), server_(server), actions_(actions), clock_(clock), stopping_(stopping), bytesFed_(bytesFed), socket_(connected),
	  limits_(limits),
	  output_(connected, &server, limits.sendTimeoutMs, limits.outputBufferBytes, limits.maxAnswerSpillBytes, clock),
	  driver_(&output_, &server, limits, budget), phaseSince_(clock.NowMs())
{
}

void FcgiConnection::NoteHolder()
{
#ifndef NDEBUG
	holderThread_ = std::this_thread::get_id();
#endif
}

void FcgiConnection::AssertHeldHere() const
{
#ifndef NDEBUG
	// Its holder wrote its id under the listener's mutex before it touched
	// the connection.
	assert(holderThread_ == std::this_thread::get_id() && "a connection touched by a thread that does not hold it");
#endif
}

void FcgiConnection::StartTurn()
{
	turnSteps_ = 0;
	drained_ = false;
}

FcgiConnection::TurnEnd FcgiConnection::Serve()
{
	// The set reports a change of the socket only: the connection is given
	// back once its bytes are all read (or wait behind an answer) and a send
	// of its unsent answer was refused, so that the socket's next change
	// reports it again.
	bool progress = false;
	for (;;)
	{
		if (output_.Unsent() > 0)
		{
			const size_t before = output_.Unsent();
			if (!output_.Flush())
				return TurnEnd::Close;
			progress = progress || output_.Unsent() < before;
			if (output_.Unsent() == 0 && closeAfterOutput_)
				return TurnEnd::Close;
		}
		bool readMore = false;
		if (output_.Unsent() > 0)
		{
			if (!ReadAhead(kReadAheadReceives))
				return TurnEnd::Close;
		}
		else
		{
			// The answer is out: what waited behind it comes next, then the socket.
			if (!Process())
				return TurnEnd::Close;
			if (output_.Unsent() == 0 && turnSteps_ >= kStepsPerTurn)
				readMore = true;  // given up below: the bytes waiting are read next turn
			else if (output_.Unsent() == 0)
			{
				++turnSteps_;
				const long received = Receive();
				if (received == 0 || (received < 0 && received != platform::kWouldBlock))
					return TurnEnd::Close;
				if (received > 0)
				{
					progress = true;
					if (!Process())
						return TurnEnd::Close;
					// A full receive may have left more in the socket; after a
					// hang-up the set reports nothing more, so the end is read
					// now.
					readMore = received == static_cast<long>(kReceiveSize) || peerHungUp_.load();
				}
			}
		}
		// On until the socket refuses, or takes it all, and until its bytes
		// are read, as long as the turn lasts.
		const bool more = (output_.Unsent() > 0 && !output_.Refused()) || (readMore && output_.Unsent() == 0);
		const bool turnUsedUp = more && ++turnSteps_ > kStepsPerTurn;
		if (more && !turnUsedUp)
			continue;
		NotePhase(progress, clock_.NowMs());
		// A connection waiting for its socket holds no buffer of its own,
		// nor do its uploads.
		if (!Unfed())
			KeepReceiveBuffer(std::move(unfed_));
		driver_.WriteOutUploads();
		return turnUsedUp ? TurnEnd::TurnUsedUp : TurnEnd::Wait;
	}
}

bool FcgiConnection::Process()
{
	for (;;)
	{
		if (output_.Unsent() > 0)
			return true;  // on when it is out
		// What has arrived behind a request about to run is read first: an
		// abort among it ends a request before its action runs.
		if (driver_.CompleteRequestWaiting() && !ReadAhead(drained_ ? 0 : 1))
			return false;
		if (FCGIRequest* request = driver_.TakeCompleteRequest())
		{
			server_.IncrementRequestCount();
			drained_ = false;
			// During a stop a connection is not kept after its answer.
			if (HandleFcgiRequest(server_, actions_, request) == ConnectionVerdict::Close || stopping_)
				closeWanted_ = true;
			driver_.Release(request);
			PublishRequests();
			continue;
		}
		if (closeWanted_)
		{
			// Whatever else arrived is dropped with the connection.
			unfedAt_ = unfedEnd_ = 0;
			if (output_.Unsent() > 0)
			{
				closeAfterOutput_ = true;
				return true;
			}
			return false;
		}
		if (Unfed())
		{
			if (!FeedNextSlice())
				return false;
			continue;
		}
		return true;
	}
}

bool FcgiConnection::FeedNextSlice()
{
	const size_t length = std::min(std::max(kSliceSize, driver_.StdinBytesAhead()), unfedEnd_ - unfedAt_);
	const size_t at = unfedAt_;
	unfedAt_ += length;
	return Feed(unfed_.get() + at, length);
}

bool FcgiConnection::ReadAhead(int receives)
{
	for (;;)
	{
		if (closeWanted_ || closeAfterOutput_ || peerEnded_ || output_.Unsent() > limits_.outputBufferBytes ||
			driver_.OpenRequestCount() >= limits_.maxRequestsPerConnection)
			return true;
		if (Unfed())
		{
			if (!FeedNextSlice())
				return false;
			continue;
		}
		if (receives-- <= 0 || turnSteps_ >= kStepsPerTurn)
			return true;
		++turnSteps_;
		const long received = Receive();
		if (received == platform::kWouldBlock)
			return true;
		if (received == 0)
		{
			// The answers still go out; the end is read again after them.
			peerEnded_ = true;
			return true;
		}
		if (received < 0)
			return false;
	}
}

bool FcgiConnection::Feed(const char* data, size_t length)
{
	try
	{
		// The requests this slice completes are all run before the next
		// slice, so that multiplexed requests that arrived together are run now.
		driver_.FeedInput(data, length);
	}
	catch (...)
	{
		return false;
	}
	bytesFed_.fetch_add(length);
	PublishRequests();
	if (!driver_.RefusalPending())
		refusedSince_ = -1;
	else if (refusedSince_ < 0)
		refusedSince_ = clock_.NowMs();
	return true;
}

void FcgiConnection::PublishRequests()
{
	requestsOpen_.store(driver_.OpenRequestCount(), std::memory_order_relaxed);
}

long FcgiConnection::Receive()
{
	assert(!Unfed());
	if (unfed_ == nullptr)
		unfed_ = TakeReceiveBuffer();
	const long received = platform::ReceiveSome(socket_, unfed_.get(), kReceiveSize, true);
	unfedAt_ = 0;
	unfedEnd_ = received > 0 ? static_cast<size_t>(received) : 0;
	drained_ = received == platform::kWouldBlock || (received > 0 && unfedEnd_ < kReceiveSize);
	return received;
}

void FcgiConnection::Watch(platform::ReadinessSet& readiness)
{
	// Watched while still held, so that nothing closes it meanwhile; either
	// call reports it at once when its socket is ready already.
	const bool writable = output_.Unsent() > 0;
	if (!watched_)
	{
		readiness.AddEdge(socket_, key_, writable);
		watched_ = true;
		watchedWritable_ = writable;
	}
	else if (writable && !watchedWritable_)
	{
		readiness.RefreshEdge(socket_, key_, true);
		watchedWritable_ = true;
	}
}

int64_t FcgiConnection::PhaseTimeoutMs() const
{
	switch (phase_)
	{
	case Phase::Idle: return limits_.idleTimeoutMs;
	case Phase::Header: return limits_.requestTimeoutMs;
	case Phase::Body: return limits_.bodyTimeoutMs;
	}
	return limits_.idleTimeoutMs;
}

void FcgiConnection::NotePhase(bool progress, int64_t now)
{
	Phase next = Phase::Body;
	if (driver_.BetweenRequests() && !Unfed())
		next = Phase::Idle;
	else if (driver_.ParamsArriving() || driver_.OpenRequestCount() == 0)
		next = Phase::Header;
	// The header's time counts from its first byte; idle and body time
	// from the last progress.
	if (next != phase_ || (progress && next != Phase::Header))
		phaseSince_ = now;
	phase_ = next;
}

int64_t FcgiConnection::NextDeadline() const
{
	if (output_.Unsent() > 0)
		return output_.LastProgressMs() + limits_.sendTimeoutMs;
	const int64_t phaseEnd = phaseSince_ + PhaseTimeoutMs();
	// A refused request is read to its end only so long in all.
	if (refusedSince_ >= 0 && driver_.RefusalPending())
		return std::min(phaseEnd, refusedSince_ + limits_.refusalTimeoutMs);
	return phaseEnd;
}

bool FcgiConnection::Idle() const
{
	return output_.Unsent() == 0 && phase_ == Phase::Idle;
}

bool FcgiConnection::Draining() const
{
	return output_.Unsent() > 0;
}

void FcgiConnection::AnswerRefusals()
{
	// An answer behind one the peer does not read would not reach it either.
	if (output_.Unsent() > 0 || output_.Failed() || !driver_.RefusalPending())
		return;
	driver_.CutRefusals();
	// Only the refused ones: nothing else runs on a connection that closes.
	while (FCGIRequest* request = driver_.TakeCompleteRequest())
	{
		if (request->refusalCut())
		{
			server_.IncrementRequestCount();
			HandleFcgiRequest(server_, actions_, request);
		}
		driver_.Release(request);
	}
	output_.Flush();
	// What the peer sent meanwhile is read first, so that the close does not
	// reset the connection and take the answer with it; as much as one read
	// ahead, so that a peer that sends without end does not keep the deadline
	// thread from the other connections.
	char buffer[kReceiveSize];
	for (int i = 0; i < kReadAheadReceives && platform::ReceiveSome(socket_, buffer, sizeof(buffer), true) > 0; ++i)
	{
	}
}

// Reads the holder's fields without holding it: the listener calls it under
// its mutex only for a connection no thread holds, and a thread takes one
// under that mutex too, so the two never overlap.
int64_t FcgiConnection::PeerWaitsGraceMs() const
{
	const bool sending = output_.Unsent() > 0;
	const int64_t grace = sending ? limits_.sendTimeoutMs : PhaseTimeoutMs();
	if (grace <= 0)
		return 0;
	const platform::WaitResult ready = sending ? platform::WaitWritable(socket_, 0) : platform::WaitReadable(socket_, 0);
	return ready == platform::WaitResult::Ready ? grace : 0;
}

// As PeerWaitsGraceMs: only for a connection no thread holds.
bool FcgiConnection::HasBytesWaiting() const
{
	return platform::WaitReadable(socket_, 0) == platform::WaitResult::Ready;
}

// The one call on the socket beside its holder's: a shutdown changes no
// state of the connection's own.
void FcgiConnection::CutOff()
{
	platform::ShutdownBoth(socket_);
}
