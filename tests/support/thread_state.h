// What another thread of this process is doing, read from /proc: its kernel
// thread id, whether it is blocked in a given system call, and how many
// threads there are. So that a test acts once a thread is really waiting (in
// epoll_wait, on a futex) or has ended instead of sleeping and hoping it got
// there. Header only; any thread.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace test_support
{
// The calling thread's kernel id, as /proc/self/task names it.
inline long ThisThreadId()
{
	return static_cast<long>(::syscall(SYS_gettid));
}

// True while thread tid of this process is blocked in one of the system calls
// (numbers of <sys/syscall.h>); false while it runs or once it has ended.
inline bool BlockedIn(long tid, std::initializer_list<long> calls)
{
	std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
	std::string first;
	if (!(in >> first) || first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
		return false;  // "running", or the thread is gone
	const long number = std::strtol(first.c_str(), nullptr, 10);
	for (long call : calls)
		if (call == number)
			return true;
	return false;
}

// The threads this process has now, as /proc/self/task lists them (a thread
// that has ended is gone from it, joined or not).
inline int ThreadsOfThisProcess()
{
	int n = 0;
	std::error_code error;
	for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
		 !error && it != std::filesystem::directory_iterator(); it.increment(error))
		++n;
	return n;
}

// The state letter (R, S, T, ...) that a /proc stat file gives, '?' when it
// cannot be read (the thread or process is gone).
inline char StateLetterOf(const std::string& statPath)
{
	std::ifstream in(statPath);
	const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const size_t nameEnd = stat.rfind(')');  // the name may hold blanks and ')'
	return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
}

// The state letter of thread tid of this process.
inline char ThreadState(long tid)
{
	return StateLetterOf("/proc/self/task/" + std::to_string(tid) + "/stat");
}

// The state letters of every thread of process pid, one a thread.
inline std::string ThreadStatesOf(long pid)
{
	std::string states;
	std::error_code error;
	for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
		 !error && it != std::filesystem::directory_iterator(); it.increment(error))
	{
		const char state = StateLetterOf(it->path().string() + "/stat");
		if (state != '?')
			states += state;
	}
	return states;
}

// Blocked waiting on a readiness set (epoll), whichever call the C library makes.
inline bool BlockedInReadinessWait(long tid)
{
#ifdef SYS_epoll_wait
	return BlockedIn(tid, {SYS_epoll_wait, SYS_epoll_pwait});
#else
	return BlockedIn(tid, {SYS_epoll_pwait});
#endif
}
}  // namespace test_support
