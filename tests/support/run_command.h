// Runs a helper program to its end and hands back what it printed: tools the
// tests compare with (sqlite3, md5sum, curl, cgi-fcgi, cmake, xmllint...).
// Built on ChildProcess: an argument vector, never a shell. One thread at a
// time.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CommandResult
{
	std::string output;  // standard output and error together, as far as written
	bool ended = false;  // it started and ended within the time
	int exitCode = -1;   // its exit code; -1 unless it ended by exit()
};

// Runs argv (argv[0] looked up on PATH unless it holds a '/'), with env added
// to this process's environment, and waits at most timeoutMs; a command still
// running then is killed. Not started (no such program): ended false and an
// output that says so.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutMs = 60000,
	const std::vector<std::pair<std::string, std::string>>& env = {});
