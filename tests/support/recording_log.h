// A log line as a test compares it, and a LogSink that keeps every line it is
// given, for a component that a test builds from its pieces. Header only: its
// suites link the library of the component (for the LogSink it implements).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/annotated_mutex.h"
#include "server/logging/log_sink.h"

namespace test_support
{
struct LogLine
{
	int level;
	std::string message;
	bool operator==(const LogLine& other) const { return level == other.level && message == other.message; }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& line)
{
	return os << "[" << line.level << "] " << line.message;
}

// Every line, in the order given. Safe from any thread.
class RecordingLog final : public LogSink
{
public:
	void Log(const std::string& message, int level) override
	{
		wendro::MutexLock hold(mutex_);
		lines_.push_back(LogLine{level, message});
	}

	std::vector<LogLine> Lines()
	{
		wendro::MutexLock hold(mutex_);
		return lines_;
	}

private:
	wendro::Mutex mutex_;
	std::vector<LogLine> lines_ GUARDED_BY(mutex_);
};
}  // namespace test_support
