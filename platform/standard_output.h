// The process's standard output as raw writes: no buffer, so a line is out
// when the call returns, and usable from a signal handler.
#pragma once

#include <cstddef>
#include <string>

namespace platform
{
	// Writes every byte (EINTR retried); a failure is dropped. Async-signal-safe.
	void WriteStandardOutput(const char* data, size_t length);
	void WriteStandardOutput(const std::string& text);
}
