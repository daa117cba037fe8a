// The THREAD_ID of the calling thread (IServer::GetThreadID): 1, 2, ... in
// order of each thread's first call, never reused.
//
// No lock: a thread keeps its own number in a slot of its own. The slot holds
// one object's number, so a thread that asks two objects in turn gets a new
// number at each switch (the host has one; tests may make more). Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/interface/Types.h"

class ThreadNumbers
{
public:
	ThreadNumbers();
	ThreadNumbers(const ThreadNumbers&) = delete;
	ThreadNumbers& operator=(const ThreadNumbers&) = delete;

	THREAD_ID Current();

private:
	// Tells this object from one made later at the same address.
	const uint64_t serial_;
	std::atomic<int> counter_{0};
};
