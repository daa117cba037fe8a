// The piece of the host that starts threads, handed to the components that
// start threads of their own (the FastCGI listener, a stream service's
// acceptor, the thread pool), so that each decides what to do when the system
// allows no more threads (a container's pids limit, TasksMax, ulimit -u).
#pragma once

#include <string>

class IThread;

class ThreadStarter
{
public:
	// Runs thread->Run() on a new detached thread, inside the crash guard.
	// False when no thread could be made: nothing runs then, *failure (when
	// not null) says why, and the thread object is the caller's again. Never
	// throws. The thread object is never owned: it must outlive its run.
	// Safe to call from any thread.
	virtual bool Start(IThread* thread, std::string* failure) = 0;

protected:
	~ThreadStarter() = default;
};

// The process's starter: a detached Boost.Thread per call, each running its
// IThread guarded (crash_guard.h). The calling thread yields once after each
// start. Lives for the process.
ThreadStarter& GuardedThreads();
