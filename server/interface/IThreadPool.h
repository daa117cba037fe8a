#pragma once

#include <vector>

#include "Types.h"

class IThread;

// The host's one thread pool (IServer::GetThreadPool). No IObject base: it lives
// as long as the process. Every operation may be called from any thread.
// The pool never owns or releases the tasks; a task must outlive its run.
// Time-outs are milliseconds: negative waits without end, 0 does not wait.
class IThreadPool
{
public:
	// Queues the task; returns its ticket (1, 2, ... in order of submission).
	// Never throws: when the system allows no more threads the task waits for
	// a busy pool thread, or, with none (or called from a pool task), runs on
	// the calling thread before Submit returns.
	virtual POOL_TICKET Submit(IThread* task) = 0;                                        // 0
	// Submit, then wait without time-out until the task has finished: true.
	virtual bool RunAndWait(IThread* task) = 0;                                           // 1
	// True from Submit until the task has finished; false for unknown numbers.
	virtual bool IsRunning(POOL_TICKET ticket) = 0;                                       // 2
	// WaitForTickets of the one ticket.
	virtual bool WaitForTicket(POOL_TICKET ticket, int timeout_ms = -1) = 0;              // 3
	// True once none of the tickets is running, false when the time-out passed first.
	virtual bool WaitForTickets(const std::vector<POOL_TICKET>& tickets, int timeout_ms = -1) = 0;  // 4
};
