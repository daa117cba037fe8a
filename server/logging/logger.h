// Logging of the server object (IServer slots 0-5): one time-stamped line per
// message on standard output and in the log file, rotation of the log file
// into numbered files, and the in-memory ring of recent entries. It is the
// host's LogSink, which the composition root hands to the components.
//
// Every operation takes the log lock, the innermost lock of the host: callers
// may hold any other lock; nothing here takes another lock (RemoveFile of the
// rotation takes none). The rotation reopens the file with the lock it holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/interface/LogRingEntry.h"
#include "server/logging/log_sink.h"
#include "platform/append_file.h"
#include "server/locks/host_mutex.h"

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
	// Unchecked: a crashed thread may hold the lock, and the process ends
	// after this line, so it writes through the file as it finds it.
	void LogFromSignalHandler(const char* message, int level) NO_THREAD_SAFETY_ANALYSIS;

	// "ERROR: " for level 2, "WARNING: " for level 1, else "".
	static const char* LevelPrefix(int level);

private:
	void AppendLogRing(const std::string& message, int level) REQUIRES(lock_);
	void RotateLogFile() REQUIRES(lock_);
	// SetLogFile's work, with the lock held.
	void OpenLogFile(const std::string& path, const std::string& owner) REQUIRES(lock_);

	HostMutex lock_;  // the log lock

	// Read without the lock by Log's level filter.
	std::atomic<int> minLevel_{0};
	std::atomic<bool> ringEnabled_{false};

	platform::AppendFile file_ GUARDED_BY(lock_);  // its fd is read by the signal path too
	bool fileOpen_ GUARDED_BY(lock_) = false;
	std::string path_ GUARDED_BY(lock_);
	std::string owner_ GUARDED_BY(lock_);
	int64_t rotationSize_ GUARDED_BY(lock_) = 20971520;
	int64_t rotationCount_ GUARDED_BY(lock_) = 10;

	std::vector<LogRingEntry> ring_ GUARDED_BY(lock_);
	int64_t nextId_ GUARDED_BY(lock_) = 0;
	size_t writePosition_ GUARDED_BY(lock_) = 0;
};
