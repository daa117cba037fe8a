// Lets one thread sleep until another wakes it, at the cost of one system call
// on each side and none when the wake comes first (a futex word of its own:
// no mutex is taken back after the wake, so none has to be released with a
// second call, as after a condition variable's wait).
//
// Park only from the one thread that owns the parker; Unpark from any thread.
// A wake that finds the owner running is kept, once: its next Park returns at
// once. Park returns only for a wake (a stray return of the system's wait
// sleeps again), and several wakes before one Park count as one. ParkFor
// also returns once its time is up, saying which came first.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform
{
class ThreadParker
{
public:
	ThreadParker() = default;
	ThreadParker(const ThreadParker&) = delete;
	ThreadParker& operator=(const ThreadParker&) = delete;

	void Park();
	// True for a wake (kept or new), false when ms passed without one.
	bool ParkFor(int64_t ms);
	void Unpark();

private:
	// 1: a wake is kept; 0: running; -1: asleep (or about to sleep).
	std::atomic<int> state_{0};
};
}  // namespace platform
