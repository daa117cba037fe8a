/*
 * Runs a program as a child process with posix_spawn, using a filtered copy of this process's
 * environment and capturing its output in a file that a test can poll. Start records the pid that
 * WaitForExit, CpuSeconds, Signal and Kill act on. Once WaitForExit or Kill has reaped the child,
 * pid_ is -1 and those calls do nothing or give -1. Output and WaitForOutput reread the whole file
 * each time.
 */
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
	ChildExit Decode(int status)
	{
		ChildExit result;
		if (WIFEXITED(status))
		{
			result.exited = true;
			result.code = WEXITSTATUS(status);
		}
		else if (WIFSIGNALED(status))
		{
			result.signaled = true;
			result.signal = WTERMSIG(status);
		}
		return result;
	}
}

ChildProcess::~ChildProcess()
{
	Kill();
}

bool ChildProcess::Start(const ChildOptions& options)
{
	outputFile_ = options.outputFile;

	std::vector<std::string> env;
	for (char** e = environ; *e != nullptr; ++e)
	{
		std::string entry = *e;
		std::string name = entry.substr(0, entry.find('='));
		// A variable is dropped when unsetEnv names it or setEnv gives it anew; the setEnv values
		// are appended afterwards, so with setEnv PATH=/bin the child sees PATH exactly once, as
		// PATH=/bin.
		bool drop = std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end();
		for (const auto& set : options.setEnv)
			if (set.first == name)
				drop = true;
		if (!drop)
			env.push_back(entry);
	}
	for (const auto& set : options.setEnv)
		env.push_back(set.first + "=" + set.second);

	// These pointers point into options.argv and env, which both live until posix_spawn below has
	// returned.
	std::vector<char*> argv;
	for (const std::string& a : options.argv)
		argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(nullptr);
	std::vector<char*> envp;
	for (const std::string& e : env)
		envp.push_back(const_cast<char*>(e.c_str()));
	envp.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	// The output file becomes descriptor 1 and descriptor 2 is made a copy of it, so both streams
	// land in one file in the order written; standard input reads /dev/null.
	posix_spawn_file_actions_adddup2(&actions, 1, 2);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

	// The child starts with default signal handling and nothing blocked.
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attr, &none);
	sigset_t all;
	sigfillset(&all);
	posix_spawnattr_setsigdefault(&attr, &all);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	pid_t pid = -1;
	int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	// posix_spawn reports failure through its return value, an error number, rather than through
	// errno, so only rc is checked.
	if (rc != 0)
		return false;
	pid_ = pid;
	return true;
}

bool ChildProcess::WaitForExit(int timeout_ms, ChildExit* result)
{
	if (pid_ <= 0)
		return false;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;)
	{
		int status = 0;
		// WNOHANG makes this a poll, repeated every 10 ms until the deadline, so a timeout leaves
		// the child running and pid_ unchanged.
		pid_t done = ::waitpid(pid_, &status, WNOHANG);
		if (done == pid_)
		{
			// The child is reaped, so -1 keeps Signal, CpuSeconds and Kill from acting on a
			// process id the system may give to another process.
			pid_ = -1;
			if (result != nullptr)
				*result = Decode(status);
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

bool ChildProcess::WaitForOutput(const std::string& needle, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	for (;;)
	{
		if (Output().find(needle) != std::string::npos)
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

std::string ChildProcess::Output() const
{
	return ReadFileText(outputFile_);
}

double ChildProcess::CpuSeconds() const
{
	if (pid_ <= 0)
		return -1;
	const std::string stat = ReadFileText("/proc/" + std::to_string(pid_) + "/stat");
	// The name in parentheses may hold spaces; the fields count from after it.
	const size_t close = stat.rfind(')');
	if (close == std::string::npos)
		return -1;
	// Skipping the closing parenthesis and its space makes the state, field 3, the first token
	// read.
	std::istringstream fields(stat.substr(close + 2));
	std::string field;
	unsigned long long user = 0;
	unsigned long long system = 0;
	// After the name: state (3) ... utime (14), stime (15).
	for (int number = 3; number <= 15 && (fields >> field); ++number)
	{
		if (number == 14)
			user = std::stoull(field);
		if (number == 15)
			system = std::stoull(field);
	}
	const long ticks = ::sysconf(_SC_CLK_TCK);
	// utime and stime are counted in clock ticks; for example 200 user plus 50 system ticks at 100
	// ticks per second give 2.5 seconds.
	return ticks > 0 ? static_cast<double>(user + system) / static_cast<double>(ticks) : -1;
}

void ChildProcess::Signal(int signal_number)
{
	if (pid_ > 0)
		::kill(pid_, signal_number);
}

void ChildProcess::Kill()
{
	if (pid_ <= 0)
		return;
	::kill(pid_, SIGKILL);
	// The blocking waitpid reaps the killed child, so it does not stay behind as a zombie.
	int status = 0;
	::waitpid(pid_, &status, 0);
	pid_ = -1;
}
