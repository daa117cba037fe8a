#include "server/web/fastcgi/fcgi_listener.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>
#include <string>
#include <utility>

#include "server/interface/IServer.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/process_info.h"
#include "platform/tcp_socket.h"
#include "server/threads/thread_starter.h"
#include "server/web/fastcgi/fcgi_connection.h"

namespace
{
const int kAcceptRetryMs = 50;
// Without a readiness set no connection is ever reported: the failure is
// logged at most once a second by each worker while the connections wait out
// their idle time-out.
const unsigned kBrokenSetPauseMs = 1000;
// The readiness key of the listening socket; connections are keyed from 1 on.
const uint64_t kListenKey = 0;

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

class CFCGIListener::DeadlineThread final : public IThread
{
public:
	explicit DeadlineThread(CFCGIListener& listener) : listener_(listener) {}
	void Run() override { listener_.WatchDeadlines(); }

private:
	CFCGIListener& listener_;
};

// CWorkerThread

void CWorkerThread::Run()
{
	listener_.WorkerLoop();
}

// CFCGIListener

CFCGIListener::HoldEntry::HoldEntry(std::unique_ptr<FcgiConnection> c) : connection(std::move(c)) {}
CFCGIListener::HoldEntry::HoldEntry(HoldEntry&&) noexcept = default;
CFCGIListener::HoldEntry::~HoldEntry() = default;

CFCGIListener::CFCGIListener(IServer& server, ActionRunner& actions, ThreadStarter& threads, int workerCount,
	uint16_t port, platform::Clock& clock)
	: server_(server), actions_(actions), threads_(threads), clock_(clock),
	  allowedClients_(FcgiAllowedClientsFromSettings(server)),
	  turns_(readiness_, platform::UsableProcessorCount(),
		  [this](const std::string& failure) {
			  server_.Log("Select error: " + failure, LL_ERROR);
			  if (!readiness_.IsOpen())
				  clock_.SleepMs(kBrokenSetPauseMs);
		  }),
	  limits_(FcgiLimitsFromParameters(server))
{
	failed = false;
	const std::string portText = std::to_string(port);
	server.Log("Creating SOCKET...", LL_INFO);
	const platform::ListenStep opened = platform::OpenListeningSocket(port, true, kBacklog, &listenSocket_);
	if (opened == platform::ListenStep::Create)
	{
		server.Log("Creating SOCKET failed", LL_ERROR);
		failed = true;
		return;
	}
	server.Log("done.", LL_INFO);
	switch (opened)
	{
	case platform::ListenStep::ReuseAddress:
		server.Log("Failed setting SO_REUSEADDR for port " + portText, LL_ERROR);
		failed = true;
		return;
	case platform::ListenStep::Bind:
		server.Log("Failed binding SOCKET to Port " + portText, LL_ERROR);
		failed = true;
		return;
	case platform::ListenStep::Listen:
		server.Log("Failed listening on port " + portText, LL_ERROR);
		failed = true;
		return;
	case platform::ListenStep::Create:
	case platform::ListenStep::Done:
		break;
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
	// The deadline thread first: without it no deadline would end a
	// connection and a paused accepting would not resume, and a failed start
	// can end it again (a worker could not be ended as safely).
	std::string failure;
	deadlineThread_ = new DeadlineThread(*this);
	if (!threads_.Start(deadlineThread_, &failure))
	{
		delete deadlineThread_;
		deadlineThread_ = nullptr;
		server.Log("Starting the FastCGI deadline thread failed (" + failure + "): not serving", LL_ERROR);
		GiveUpStart();
		return;
	}
	// The system may allow fewer threads than asked for: the first refusal
	// ends the starting, as each further try would fail alike.
	for (int i = 0; i < workerCount; ++i)
	{
		CWorkerThread* worker = new CWorkerThread(*this);
		if (!threads_.Start(worker, &failure))
		{
			delete worker;
			break;
		}
		workers_.push_back(worker);
	}
	const int started = static_cast<int>(workers_.size());
	if (started >= workerCount)
		return;  // all of them (a count of 0 or less asks for none)
	const std::string counts = "Started " + std::to_string(started) + " of " + std::to_string(workerCount) +
		" FastCGI worker threads (" + failure + ")";
	if (started == 0)
	{
		server.Log(counts + ": not serving", LL_ERROR);
		GiveUpStart();
		return;
	}
	server.Log(counts + ": serving with " + std::to_string(started), LL_WARNING);
}

void CFCGIListener::GiveUpStart()
{
	if (deadlineThread_ != nullptr)
	{
		wendro::MutexLock lock(mutex_);
		deadlineQuit_ = true;
		deadlineWake_.Signal();
		while (!deadlineEnded_)
			deadlineEndedWake_.Wait(lock);
	}
	failed = true;
	wendro::MutexLock accepting(acceptMutex_);
	// Closing it takes it out of the readiness set too.
	platform::CloseSocket(listenSocket_);
	listenSocket_ = platform::kInvalidSocket;
}

CFCGIListener::~CFCGIListener()
{
	// Only a listener that did not open, or gave up its start, gets here
	// (see the constructor): no thread of its own runs.
	if (listenSocket_ != platform::kInvalidSocket)
		platform::CloseSocket(listenSocket_);
	delete deadlineThread_;
}

void CFCGIListener::SetLimits(const FcgiLimits& limits)
{
	wendro::MutexLock guard(mutex_);
	limits_ = limits;
}

FcgiLimits CFCGIListener::Limits()
{
	wendro::MutexLock guard(mutex_);
	return limits_;
}

uint16_t CFCGIListener::Port() const
{
	return port_;
}

size_t CFCGIListener::ClientCount()
{
	wendro::MutexLock guard(mutex_);
	return connections_.size();
}

size_t CFCGIListener::WaitingWithBytes()
{
	wendro::MutexLock guard(mutex_);
	size_t n = 0;
	for (const auto& line : connections_)
		n += !line.second.IsHeld() && line.second.connection->HasBytesWaiting() ? 1 : 0;
	return n;
}

uint64_t CFCGIListener::StopWaits()
{
	wendro::MutexLock guard(mutex_);
	return stopWaits_;
}

uint64_t CFCGIListener::DeadlineWaits()
{
	wendro::MutexLock guard(mutex_);
	return deadlineWaits_;
}

int64_t CFCGIListener::NextDeadline()
{
	wendro::MutexLock guard(mutex_);
	// The ordered entries may be early; the hold map holds the deadlines.
	int64_t earliest = INT64_MAX;
	for (const auto& entry : connections_)
	{
		if (!entry.second.IsHeld())
			earliest = std::min(earliest, entry.second.deadline);
	}
	return earliest;
}

void CFCGIListener::AcceptClient(int timeoutMs)
{
	if (failed || stopped_ || !workers_.empty())
	{
		// Not accepting here: the wait would fail at once and the caller's
		// loop spin. Real time, as the wait for a connection below.
		platform::SleepMs(static_cast<unsigned>(timeoutMs > 0 ? timeoutMs : 0));
		return;
	}
	bool acceptFailed = false;
	FcgiConnection* c = nullptr;
	{
		wendro::MutexLock accepting(acceptMutex_);
		// The wait goes without the lock: only this thread (in Stop) closes
		// the socket, and without workers nobody else uses it.
		const SOCKET_HANDLE listening = listenSocket_;
		accepting.Unlock();
		platform::PollEntry entry{listening, false};
		if (platform::PollReadable(&entry, 1, timeoutMs) <= 0 || !entry.readable)
			return;
		accepting.Lock();
		c = AcceptOne(&acceptFailed);
	}
	if (acceptFailed)
	{
		clock_.SleepMs(kAcceptRetryMs);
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
		const int error = platform::LastSocketError();
		if (platform::IsWouldBlockError(error))
			return nullptr;  // another worker took it
		// While descriptors run short the same failure repeats at every try:
		// one line when it starts, one with the count when accepting works
		// again.
		if (failedAccepts_++ == 0)
			server_.Log("Accepting client failed (error " + std::to_string(error) + ": " +
				platform::ErrorText(error) + ")", LL_ERROR);
		*acceptFailed = true;
		return nullptr;
	}
	if (failedAccepts_ > 0)
	{
		server_.Log("Accepting clients again after " + std::to_string(failedAccepts_) + " failed tries", LL_INFO);
		failedAccepts_ = 0;
	}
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
	auto made = std::make_unique<FcgiConnection>(nextSerial_++, socket, server_, actions_, Limits(), clock_, stopping_,
		memoryBudget_, bytesFed_);
	FcgiConnection* c = made.get();
	wendro::MutexLock guard(mutex_);
	c->NoteHolder();
	connections_.emplace(c->Key(), HoldEntry(std::move(made)));
	return c;
}

void CFCGIListener::AcceptAndServe()
{
	FcgiConnection* c = nullptr;
	{
		wendro::MutexLock accepting(acceptMutex_);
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
			wendro::MutexLock guard(mutex_);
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
	if (deadlines_.WakeBy(deadline))
		deadlineWake_.Signal();
}

void CFCGIListener::Take(HoldEntry& entry)
{
	assert(!entry.IsHeld());
	entry.hold = Hold::Held;
	entry.connection->NoteHolder();
}

void CFCGIListener::Release(HoldEntry& entry, int64_t deadline, bool idle)
{
	assert(entry.hold == Hold::Held);
	entry.idle = idle;
	entry.deadline = deadline;
	entry.hold = Hold::Waiting;
	if (deadlines_.Place(entry.connection->Key(), entry.queued, deadline))
		WakeBy(deadline);
}

void CFCGIListener::Queue(HoldEntry& entry, int64_t at)
{
	deadlines_.Queue(entry.connection->Key(), entry.queued, at);
	WakeBy(at);
}

FcgiConnection* CFCGIListener::Claim(uint64_t key, bool hungUp)
{
	auto it = connections_.find(key);
	if (it == connections_.end())
		return nullptr;  // closed since it was reported
	HoldEntry& entry = it->second;
	if (hungUp)
		entry.connection->NoteHungUp();
	if (entry.hold == Hold::Held)
	{
		// Its holder has not let go of it yet, and serves it again.
		entry.hold = Hold::HeldReported;
		return nullptr;
	}
	if (entry.IsHeld())
		return nullptr;  // reported already, or cut: its holder sees to it
	Take(entry);
	return entry.connection.get();
}

void CFCGIListener::Close(FcgiConnection* c)
{
	c->AssertHeldHere();
	std::unique_ptr<FcgiConnection> closing;
	{
		wendro::MutexLock guard(mutex_);
		const auto it = connections_.find(c->Key());
		assert(it != connections_.end() && it->second.IsHeld());
		deadlines_.Remove(c->Key(), it->second.queued);
		closing = std::move(it->second.connection);
		connections_.erase(it);
		if (stopping_)
			stopWake_.SignalAll();
	}
	// Freed without mutex_: closing the socket takes it out of the readiness
	// set.
	closing.reset();
}

void CFCGIListener::Serve(FcgiConnection* c)
{
	c->AssertHeldHere();
	c->StartTurn();
	for (;;)
	{
		const FcgiConnection::TurnEnd end = c->Serve();
		if (end == FcgiConnection::TurnEnd::Close)
		{
			Close(c);
			return;
		}
		if (!GiveBack(c, end == FcgiConnection::TurnEnd::TurnUsedUp))
			return;
	}
}

bool CFCGIListener::GiveBack(FcgiConnection* c, bool turnUsedUp)
{
	c->AssertHeldHere();
	c->Watch(readiness_);
	const uint64_t key = c->Key();
	const int64_t deadline = c->NextDeadline();
	// With its turn used up it has bytes waiting, which the set does not
	// report again: it is reported here, behind the others.
	const bool idle = c->Idle() && !turnUsedUp;
	{
		wendro::MutexLock lock(mutex_);
		HoldEntry& entry = connections_.at(key);
		switch (entry.hold)
		{
		case Hold::HeldReported:
			entry.hold = Hold::Held;
			if (!turnUsedUp)
				return true;
			[[fallthrough]];  // its report goes behind the others
		case Hold::Held:
			if (turnUsedUp)
			{
				Release(entry, deadline, idle);
				lock.Unlock();
				turns_.ReportAgain(key);
				return false;
			}
			// Stopping: an idle connection is not kept.
			if (!(stopping_ && idle))
			{
				Release(entry, deadline, idle);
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
	FcgiTurns::Worker me;
	FcgiConnection* claimed = nullptr;
	const FcgiTurns::Claim claim = [this, &claimed](uint64_t key, bool hungUp) {
		if (key == kListenKey)
			return true;
		wendro::MutexLock guard(mutex_);
		claimed = Claim(key, hungUp);
		return claimed != nullptr;
	};
	bool served = false;
	for (;;)
	{
		claimed = nullptr;
		const uint64_t key = turns_.Next(me, served, claim);
		served = true;
		if (key == kListenKey)
			AcceptAndServe();
		else
			Serve(claimed);
	}
}

std::vector<FcgiConnection*> CFCGIListener::TakeExpired(int64_t now)
{
	std::vector<FcgiConnection*> expired;
	std::vector<HoldEntry*> later;
	uint64_t key = 0;
	while (deadlines_.PopDue(now, &key))
	{
		HoldEntry& entry = connections_.at(key);
		FcgiDeadlines::Taken(entry.queued);
		// Held: it is queued again when it is given back. An early entry
		// moves on to the deadline.
		if (entry.IsHeld())
			continue;
		if (entry.deadline > now)
		{
			later.push_back(&entry);
			continue;
		}
		if (entry.hold == Hold::Waiting)
		{
			// The peer has done its part (read the answer, or sent more) and
			// waits for a free worker: no fault of its own. Once per
			// give-back, so that one the set failed to arm still goes.
			const int64_t grace = entry.connection->PeerWaitsGraceMs();
			if (grace > 0)
			{
				entry.deadline = now + grace;
				entry.hold = Hold::WaitingGraced;
				later.push_back(&entry);
				continue;
			}
		}
		Take(entry);
		expired.push_back(entry.connection.get());
	}
	for (HoldEntry* entry : later)
		Queue(*entry, entry->deadline);
	return expired;
}

void CFCGIListener::WatchDeadlines()
{
	wendro::MutexLock lock(mutex_);
	for (;;)
	{
		if (deadlineQuit_)
		{
			// Once the lock is let go the listener is not touched again: the
			// constructor waits for this and may go on to free it.
			deadlineEnded_ = true;
			deadlineEndedWake_.SignalAll();
			return;
		}
		const int64_t now = clock_.NowMs();
		std::vector<FcgiConnection*> expired = TakeExpired(now);
		if (!expired.empty())
		{
			lock.Unlock();
			for (FcgiConnection* c : expired)
			{
				c->AssertHeldHere();
				c->AnswerRefusals();
				Close(c);
			}
			lock.Lock();
			continue;
		}
		int64_t next = deadlines_.Earliest();
		if (acceptResumeAt_ != 0)
		{
			if (acceptResumeAt_ <= now)
			{
				acceptResumeAt_ = 0;
				lock.Unlock();
				{
					wendro::MutexLock accepting(acceptMutex_);
					if (listenSocket_ != platform::kInvalidSocket)
						readiness_.Arm(listenSocket_, kListenKey);
				}
				lock.Lock();
				continue;
			}
			next = std::min(next, acceptResumeAt_);
		}
		++deadlineWaits_;
		if (next == INT64_MAX)
		{
			deadlines_.SleepsUntil(INT64_MAX);
			deadlineWake_.Wait(lock);
			continue;
		}
		// A deadline thread that woke waits at least the slack before it
		// looks again, so that deadlines renewed by busy connections do not
		// keep it waking.
		next = std::max(next, now + FcgiDeadlines::kSlackMs);
		deadlines_.SleepsUntil(next);
		deadlineWake_.WaitFor(lock, std::chrono::milliseconds(clock_.RealWaitMs(next - now)));
	}
}

std::vector<FcgiConnection*> CFCGIListener::TakeWaiting(bool (*qualifies)(const HoldEntry&))
{
	std::vector<FcgiConnection*> taken;
	for (auto& line : connections_)
	{
		HoldEntry& entry = line.second;
		if (!entry.IsHeld() && qualifies(entry))
		{
			Take(entry);
			taken.push_back(entry.connection.get());
		}
	}
	return taken;
}

void CFCGIListener::CloseTaken(std::vector<FcgiConnection*>* taken)
{
	mutex_.Unlock();
	for (FcgiConnection* c : *taken)
		Close(c);
	taken->clear();
	mutex_.Lock();
}

size_t CFCGIListener::RequestsInFlight()
{
	// A connection that is not idle carries at least the request that is
	// arriving, running or draining.
	size_t requests = 0;
	for (const auto& line : connections_)
		requests += std::max<size_t>(1, line.second.connection->RequestsOpen());
	return requests;
}

void CFCGIListener::StopAccepting()
{
	wendro::MutexLock accepting(acceptMutex_);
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

bool CFCGIListener::Stop()
{
	stopped_ = true;
	StopAccepting();
	wendro::MutexLock lock(mutex_);
	stopping_ = true;
	const int64_t timeoutMs = limits_.stopTimeoutMs;
	const int64_t end = clock_.NowMs() + timeoutMs;
	// The idle kept connections go at once; one with bytes waiting that no
	// worker has read yet holds the start of a request.
	std::vector<FcgiConnection*> closing = TakeWaiting(
		[](const HoldEntry& entry) { return entry.idle && !entry.connection->HasBytesWaiting(); });
	const size_t open = connections_.size();
	CloseTaken(&closing);
	const size_t running = RequestsInFlight();
	lock.Unlock();
	server_.Log("Stopping: " + Counted(running, "request") + " running, " + Counted(open, "connection") + " open",
		LL_INFO);
	lock.Lock();

	for (;;)
	{
		if (connections_.empty())
			return true;
		const int64_t left = end - clock_.NowMs();
		if (left <= 0)
			break;
		++stopWaits_;
		stopWake_.WaitFor(lock, std::chrono::milliseconds(clock_.RealWaitMs(left)));
	}
	CutTheRest(timeoutMs);
	return false;
}

void CFCGIListener::CutTheRest(int64_t timeoutMs)
{
	// Out of time: what no thread holds closes now; what a thread holds is cut
	// off (its sends and receives fail) and closes as it is given back.
	size_t held = 0;
	for (auto& line : connections_)
	{
		HoldEntry& entry = line.second;
		if (entry.IsHeld())
		{
			++held;
			entry.hold = Hold::HeldCut;
			entry.connection->CutOff();
		}
	}
	std::vector<FcgiConnection*> closing = TakeWaiting([](const HoldEntry&) { return true; });
	// Taken: they are this thread's now.
	size_t draining = 0;
	for (FcgiConnection* c : closing)
	{
		c->AssertHeldHere();
		draining += c->Draining() ? 1 : 0;
	}
	const size_t arriving = closing.size() - draining;
	CloseTaken(&closing);
	mutex_.Unlock();
	std::string cut;
	for (const auto& part : {std::make_pair(held, "request still running"),
			 std::make_pair(draining, "answer still draining"), std::make_pair(arriving, "request still arriving")})
	{
		if (part.first > 0)
			cut += (cut.empty() ? "" : ", ") + Counted(part.first, part.second);
	}
	server_.Log("Stop time-out of " + SecondsText(timeoutMs) + " s passed: cut " + cut, LL_WARNING);
	mutex_.Lock();
}
