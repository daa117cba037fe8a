// A real child process for tests: started with posix_spawn (an argument vector,
// never a shell), its standard output and error going to one file that the
// test reads while it runs. The destructor kills and reaps a child still
// running, so a failed test leaves no process behind.
#pragma once

#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "tests/support/temp_folder.h"

struct ChildOptions
{
	std::string program;             // path executed
	std::vector<std::string> argv;   // argv[0] first; may differ from program
	std::vector<std::pair<std::string, std::string>> setEnv;
	std::vector<std::string> unsetEnv;
	std::string outputFile;          // standard output and error (required)
};

struct ChildExit
{
	bool exited = false;   // ended by exit(); code is valid
	int code = -1;
	bool signaled = false; // ended by a signal; signal is valid
	int signal = 0;
};

class ChildProcess
{
public:
	ChildProcess() = default;
	~ChildProcess();
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	// False when the spawn failed.
	bool Start(const ChildOptions& options);
	// True when the child ended within timeout_ms; then result is filled.
	bool WaitForExit(int timeout_ms, ChildExit* result);
	// True when the output holds needle within timeout_ms.
	bool WaitForOutput(const std::string& needle, int timeout_ms);
	std::string Output() const;
	// Processor time (user and system) the running child has used so far, from
	// /proc; -1 when it cannot be read.
	double CpuSeconds() const;
	void Signal(int signal_number);
	// SIGKILL and reap; nothing when it has ended.
	void Kill();
	bool Running() const { return pid_ > 0; }
	pid_t pid() const { return pid_; }

private:
	pid_t pid_ = -1;
	std::string outputFile_;
};
