// A set of descriptors that threads wait on for readiness (epoll). Each
// descriptor carries a key of the caller's that a wait reports for it. A
// descriptor added as one-shot is reported once and then left out until it is
// armed again, from any thread; arming one that can be read already reports it
// at once. A lasting one is reported on every wait while it can be read. An
// edge one is reported each time it becomes ready to read (bytes arrive, the
// peer hangs up) or, when watched for writing too, to write (room frees after
// a send it refused), once per change, and at once when added or refreshed
// while ready.
//
// Every call is safe from any thread, also while others wait. Several threads
// may wait at once: each report wakes one of them, and a one-shot descriptor
// goes to one waiter only. Ready also counts a peer that hung up or a socket
// that failed, so that the next receive or send reports it. Closing a
// descriptor takes it out of the set once no other copy of it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform
{
class ReadinessSet
{
public:
	ReadinessSet();
	~ReadinessSet();
	ReadinessSet(const ReadinessSet&) = delete;
	ReadinessSet& operator=(const ReadinessSet&) = delete;

	// False when the set could not be made (no descriptor left); then every
	// call fails and Wait reports why.
	bool IsOpen() const { return fd_ >= 0; }

	// False when the descriptor could not be added (or armed).
	bool AddOneShot(int fd, uint64_t key);
	bool AddLasting(int fd, uint64_t key);
	bool Arm(int fd, uint64_t key);
	bool AddEdge(int fd, uint64_t key, bool writableToo);
	bool RefreshEdge(int fd, uint64_t key, bool writableToo);

	// Waits up to timeoutMs (negative: without end) and writes the keys of up
	// to `capacity` ready descriptors: their count, 0 at the time-out. A wait
	// that a signal or a stop and continue cuts short goes on for the time
	// left. -1 when the wait failed, with the reason in *failure: "EBADF",
	// "ENOMEM" or the system's error number in decimal.
	// With hungUp (room for `capacity`), each report also says whether the
	// peer has hung up or the socket failed: an edge descriptor whose bytes
	// and hang-up came together is reported once, so its reader must read
	// on until the receive reports the end.
	int Wait(uint64_t* keys, size_t capacity, int timeoutMs, std::string* failure, bool* hungUp = nullptr);

private:
	int fd_;
	int openError_ = 0;  // why the set could not be made
};
}  // namespace platform
