// A gate that a test's actions wait at: each request that comes takes a
// ticket and stays in its action until the test opens the gate for it, so it
// holds its worker for exactly as long as the test needs, however slow or
// busy the machine. A gate never opened lets its callers go after the hang
// bound, so that a failing test cannot hang the suite. Header only; any
// thread. Keep one for the life of the process (worker threads may still pass
// it after a test has ended).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/wait_until.h"

namespace test_support
{
class ActionGate
{
public:
	// Callers that have come to the gate so far.
	int Begun() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return begun_;
	}
	// Callers that have gone through it (opened or given up).
	int Passed() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return passed_;
	}
	// Lets every caller that has come so far go on; later ones wait for the
	// next Open.
	void Open()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		opened_ = begun_;
		signal_.notify_all();
	}
	// Waits until the gate is opened for this caller: true, or false when it
	// was not opened within the hang bound.
	bool Pass()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		const int ticket = ++begun_;
		const bool opened =
			signal_.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return opened_ >= ticket; });
		++passed_;
		return opened;
	}

private:
	mutable std::mutex mutex_;
	std::condition_variable signal_;
	int begun_ = 0;
	int opened_ = 0;
	int passed_ = 0;
};
}  // namespace test_support
