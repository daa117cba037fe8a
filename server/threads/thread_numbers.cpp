#include "server/threads/thread_numbers.h"

namespace
{
	std::atomic<uint64_t> g_serials{0};

	// The calling thread's number, and the object that gave it.
	struct ThreadNumber
	{
		uint64_t owner = 0;
		THREAD_ID number = 0;
	};
	thread_local ThreadNumber t_threadNumber;
}

ThreadNumbers::ThreadNumbers() : serial_(++g_serials)
{
}

THREAD_ID ThreadNumbers::Current()
{
	// Every request asks; only a thread's first call counts.
	ThreadNumber& mine = t_threadNumber;
	if (mine.owner != serial_)
	{
		mine.owner = serial_;
		mine.number = ++counter_;
	}
	return mine.number;
}
