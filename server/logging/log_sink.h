// Where a component's log lines go: the host's logger (Logger), or in a test
// whatever records them. The composition root hands each component the one it
// uses, so that no component needs the whole server object to log.
#pragma once

#include <string>

class LogSink
{
public:
	// One line at the level (LogLevel: LL_DEBUG to LL_ERROR). Any thread. The
	// host's sink takes only the log lock, the innermost lock of the host, so
	// callers may hold any lock of their own.
	virtual void Log(const std::string& message, int level) = 0;

protected:
	~LogSink() = default;
};
