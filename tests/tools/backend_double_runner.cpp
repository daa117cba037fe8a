/*
 * Starts the backend double with posix_spawn in a fresh temporary folder that holds its script and
 * an empty record file, then blocks until the child prints its READY line on a pipe bound to its
 * standard output. Stop sends SIGTERM and reaps the child, and the destructor calls it before
 * removing both files and the folder. Requests parses the record file again on every call, so it
 * reflects whatever the double has appended up to that moment.
 */
#include "tests/tools/backend_double_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

// Passed to posix_spawn, so the double inherits the test's whole environment.
extern char** environ;

namespace
{
	// Reads the child's first output line ("READY <port>") within timeoutMs.
	bool WaitForReady(int fd, int timeoutMs)
	{
		std::string seen;
		const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (seen.find('\n') == std::string::npos)
		{
			const long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
			if (left <= 0)
				return false;
			pollfd p{fd, POLLIN, 0};
			// A timed-out or interrupted poll loops back to the deadline check, which ends the
			// wait.
			if (poll(&p, 1, static_cast<int>(left)) <= 0)
				continue;
			char buffer[128];
			const ssize_t got = read(fd, buffer, sizeof buffer);
			// End of file means the child closed its output or exited before finishing a line.
			if (got <= 0)
				return false;
			seen.append(buffer, static_cast<size_t>(got));
		}
		// Only the first six bytes are checked; anything after the first line is ignored.
		return seen.compare(0, 6, "READY ") == 0;
	}
}

BackendDouble::BackendDouble(const std::string& script)
{
	const char* tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/backend_double_XXXXXX";
	// On failure dir_ stays empty and pid_ stays -1, so Running() is false and the destructor
	// removes nothing.
	if (mkdtemp(&pattern[0]) == nullptr)
		return;
	dir_ = pattern;
	recordPath_ = dir_ + "/requests";
	const std::string scriptPath = dir_ + "/script";
	std::ofstream(scriptPath, std::ios::binary) << script << "\n";
	// Creates or truncates the record file, so Requests finds an empty file before the first
	// request arrives.
	std::ofstream(recordPath_, std::ios::binary);

	int out[2];
	// O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on descriptor 1 survives
	// exec.
	if (pipe2(out, O_CLOEXEC) != 0)
		return;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	std::vector<std::string> args = {WENDRO_BACKEND_DOUBLE_PATH, "--script", scriptPath, "--record", recordPath_,
		"--max-seconds", "120"};
	std::vector<char*> argv;
	for (std::string& a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	pid_t pid = -1;
	const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	// With the parent's write end closed, read sees end of file once the child exits, instead of
	// waiting out the full 5 s.
	close(out[1]);
	if (rc != 0)
	{
		close(out[0]);
		return;
	}
	pid_ = pid;
	const bool ready = WaitForReady(out[0], 5000);
	close(out[0]);
	if (!ready)
		Stop();
}

BackendDouble::~BackendDouble()
{
	Stop();
	if (!dir_.empty())
	{
		unlink((dir_ + "/script").c_str());
		unlink(recordPath_.c_str());
		rmdir(dir_.c_str());
	}
}

void BackendDouble::Stop()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	int status = 0;
	waitpid(pid_, &status, 0);
	pid_ = -1;
}

std::vector<std::string> BackendDouble::RequestTexts() const
{
	std::vector<std::string> texts;
	for (const std::string& frame : Requests())
		texts.push_back(frame.size() >= 4 ? frame.substr(4) : std::string());
	return texts;
}

size_t BackendDouble::CountRequests(const std::string& prefix) const
{
	size_t n = 0;
	for (const std::string& text : RequestTexts())
		n += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
	return n;
}

std::vector<std::string> BackendDouble::Requests() const
{
	std::vector<std::string> requests;
	std::ifstream in(recordPath_, std::ios::binary);
	std::string header;
	while (std::getline(in, header))
	{
		// Parsing stops at the first bad header or short body, such as a record still being
		// appended, and the whole records before it are returned.
		if (header.compare(0, 8, "REQUEST ") != 0)
			break;
		const size_t n = std::stoul(header.substr(8));
		std::string bytes(n, '\0');
		in.read(&bytes[0], static_cast<std::streamsize>(n));
		if (static_cast<size_t>(in.gcount()) != n)
			break;
		in.get();  // the "\n" behind the bytes
		requests.push_back(bytes);
	}
	return requests;
}

std::string BackendDouble::Escape(const std::string& bytes)
{
	static const char* hex = "0123456789ABCDEF";
	std::string out;
	for (char c : bytes)
	{
		const unsigned char b = static_cast<unsigned char>(c);
		// For example, "a b" becomes "a%20b", because space (0x20) lies outside the kept range.
		if (b > 0x20 && b < 0x7F && b != '%')
		{
			out += c;
		}
		else
		{
			out += '%';
			out += hex[b >> 4];
			out += hex[b & 15];
		}
	}
	return out;
}

std::string BackendDouble::Frame(const std::string& text)
{
	std::string frame;
	const uint32_t n = static_cast<uint32_t>(text.size());
	// For example, a 5-byte text gets the prefix 05 00 00 00.
	for (int shift = 0; shift < 32; shift += 8)
		frame += static_cast<char>((n >> shift) & 0xFF);
	return frame + text;
}
