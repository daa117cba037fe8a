// Logging of the server object (IServer slots 0-5): one time-stamped line per
// message on standard output and in the log file, rotation of the log file
// into numbered files, and the in-memory ring of recent entries. It is the
// host's LogSink, which the composition root hands to the components.
//
// Every operation takes the log lock, the innermost lock of the host: callers
// may hold any other lock; nothing here takes another lock (RemoveFile of the
// rotation takes none). The lock is recursive: the rotation reopens the file
// through SetLogFile while holding it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/interface/LogRingEntry.h"
#include "server/logging/log_sink.h"
#include "platform/append_file.h"

class IMutex;

class Logger final : public LogSink
{
public:
	// Makes the log lock; the rotation count is 100 when the file
	// "large_log_rotation" exists in the current directory, else 10.
	Logger();
	~Logger();
	Logger(const Logger&) = delete;
	Logger& operator=(const Logger&) = delete;

	// The slots; safe from any thread.
	void SetLogLevel(int level);
	void SetLogFile(const std::string& path, const std::string& owner);
	void SetLogRingSize(size_t entries);
	std::vector<LogRingEntry> GetLogRingEntries(size_t after_id);
	// The message goes into its line with CR, LF and the other control
	// characters escaped (\r, \n, \xNN); the ring keeps it as given.
	void Log(const std::string& message, int level) override;

	// --rotate-filesize: a file longer than this (compared unsigned, so a
	// negative size never rotates) is rotated after the line that made it so.
	void SetRotationSize(int64_t bytes);
	// --rotate-numfiles: P.1 .. P.N are kept. A count below 1 is taken as 1.
	void SetRotationCount(int64_t files);
	int64_t RotationSize();
	int64_t RotationCount();
	int MinimumLevel() const { return minLevel_.load(); }

	// For a fatal-signal handler: writes the line to standard output and the
	// log file without the lock, without allocating and without the ring.
	// Async-signal-safe; the time stamp has the format of every other line.
	void LogFromSignalHandler(const char* message, int level);

	// "ERROR: " for level 2, "WARNING: " for level 1, else "".
	static const char* LevelPrefix(int level);

private:
	// Log lock held.
	void AppendLogRing(const std::string& message, int level);
	void RotateLogFile();

	IMutex* lock_;  // the log lock; never released

	// Read without the lock by Log's level filter.
	std::atomic<int> minLevel_{0};
	std::atomic<bool> ringEnabled_{false};

	platform::AppendFile file_;  // guarded by lock_ (its fd is read by the signal path)
	bool fileOpen_ = false;      // guarded by lock_
	std::string path_;           // guarded by lock_
	std::string owner_;          // guarded by lock_
	int64_t rotationSize_ = 20971520;  // guarded by lock_
	int64_t rotationCount_ = 10;       // guarded by lock_

	std::vector<LogRingEntry> ring_;  // guarded by lock_
	int64_t nextId_ = 0;              // guarded by lock_
	size_t writePosition_ = 0;        // guarded by lock_
};
