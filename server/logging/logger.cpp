#include "server/logging/logger.h"

#include <string>

#include "common/string_util.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/local_time.h"
#include "platform/signal_safe_text.h"
#include "platform/standard_output.h"

namespace
{
	const char kTimeFormat[] = "%Y-%m-%d %X: ";

	// The message as it goes into a line: CR, LF and every other control
	// character written out (\r, \n, \xNN), so that no message can end its
	// line early or start a line of its own. put(c) takes each byte; it must
	// not allocate when the caller is a signal handler.
	template <typename Put>
	void PutEscaped(const char* message, size_t length, Put put)
	{
		static const char kHex[] = "0123456789abcdef";
		for (size_t i = 0; i < length; ++i)
		{
			const unsigned char c = static_cast<unsigned char>(message[i]);
			if (c >= 0x20 && c != 0x7f)
			{
				put(message[i]);
				continue;
			}
			put('\\');
			if (c == '\r')
			{
				put('r');
			}
			else if (c == '\n')
			{
				put('n');
			}
			else
			{
				put('x');
				put(kHex[c >> 4]);
				put(kHex[c & 0x0f]);
			}
		}
	}
}

Logger::Logger()
{
	if (FileExists("large_log_rotation"))
		rotationCount_ = 100;
	platform::PrepareSignalSafeLocalTime();
}

Logger::~Logger() = default;

const char* Logger::LevelPrefix(int level)
{
	if (level == 2)
		return "ERROR: ";
	if (level == 1)
		return "WARNING: ";
	return "";
}

void Logger::SetLogLevel(int level)
{
	HostLock hold(lock_);
	minLevel_.store(level);
}

void Logger::SetLogFile(const std::string& path, const std::string& owner)
{
	HostLock hold(lock_);
	OpenLogFile(path, owner);
}

void Logger::OpenLogFile(const std::string& path, const std::string& owner)
{
	if (fileOpen_)
	{
		file_.Close();
		fileOpen_ = false;
	}
	path_ = path;
	owner_ = owner;
	fileOpen_ = file_.Open(path);
}

void Logger::SetLogRingSize(size_t entries)
{
	HostLock hold(lock_);
	ring_.resize(entries);
	// A shrunk ring starts over at its first entry.
	if (writePosition_ >= entries)
		writePosition_ = 0;
	ringEnabled_.store(entries != 0);
}

std::vector<LogRingEntry> Logger::GetLogRingEntries(size_t after_id)
{
	HostLock hold(lock_);
	if (after_id == static_cast<size_t>(-1))
		return ring_;
	for (const LogRingEntry& entry : ring_)
		if (entry.id != -1 && static_cast<size_t>(entry.id) > after_id)
			return ring_;
	return std::vector<LogRingEntry>();
}

void Logger::Log(const std::string& message, int level)
{
	if (level >= minLevel_.load())
	{
		HostLock hold(lock_);
		std::string line = platform::FormatLocalTimeNow(kTimeFormat);
		line += LevelPrefix(level);
		line.reserve(line.size() + message.size() + 1);
		PutEscaped(message.data(), message.size(), [&line](char c) { line += c; });
		line += '\n';
		platform::WriteStandardOutput(line);
		if (fileOpen_)
		{
			file_.Write(line.data(), line.size());
			RotateLogFile();
		}
		if (ringEnabled_.load())
			AppendLogRing(message, level);
	}
	else if (ringEnabled_.load())
	{
		HostLock hold(lock_);
		AppendLogRing(message, level);
	}
}

void Logger::AppendLogRing(const std::string& message, int level)
{
	if (ring_.empty())
		return;
	LogRingEntry& entry = ring_[writePosition_];
	entry.message = message;
	entry.level = level;
	entry.id = nextId_++;
	entry.time = platform::NowSeconds();
	writePosition_ = (writePosition_ + 1) % ring_.size();
}

void Logger::RotateLogFile()
{
	int64_t position = file_.Position();
	if (position < 0 || static_cast<uint64_t>(position) <= static_cast<uint64_t>(rotationSize_))
		return;
	file_.Close();
	fileOpen_ = false;

	const std::string path = path_;
	const std::string owner = owner_;
	const int64_t count = rotationCount_;
	// The oldest goes as IServer::RemoveFile removes a file.
	platform::RemoveFile(path + "." + std::to_string(count));
	// Each file moves up one number. When one cannot, the files below it stay
	// where they are, else the next move would replace it; the log then goes
	// on growing under its own name until a later rotation succeeds.
	bool shifted = true;
	for (int64_t n = count - 1; n >= 1 && shifted; --n)
	{
		bool missing = false;
		if (!platform::RenameFile(path + "." + std::to_string(n), path + "." + std::to_string(n + 1), &missing) &&
			!missing)
			shifted = false;
	}
	if (shifted)
		platform::RenameFile(path, path + ".1");
	OpenLogFile(path, owner);
}

void Logger::SetRotationSize(int64_t bytes)
{
	HostLock hold(lock_);
	rotationSize_ = bytes;
}

void Logger::SetRotationCount(int64_t files)
{
	HostLock hold(lock_);
	rotationCount_ = files < 1 ? 1 : files;
}

int64_t Logger::RotationSize()
{
	HostLock hold(lock_);
	return rotationSize_;
}

int64_t Logger::RotationCount()
{
	HostLock hold(lock_);
	return rotationCount_;
}

void Logger::LogFromSignalHandler(const char* message, int level)
{
	if (level < minLevel_.load())
		return;
	platform::LocalTimeParts t = platform::SignalSafeLocalTime();
	char buffer[1024];
	platform::SignalSafeText line(buffer, sizeof(buffer) - 1);  // room for the line break
	// The C locale's %X is %H:%M:%S.
	line.AddDateTime(t);
	line.Add(": ");
	line.Add(LevelPrefix(level));
	char escaped[sizeof(buffer)];
	size_t used = 0;
	PutEscaped(message, std::char_traits<char>::length(message), [&escaped, &used](char c) {
		if (used + 1 < sizeof(escaped))
			escaped[used++] = c;
	});
	escaped[used] = '\0';
	line.Add(escaped);
	size_t length = line.length();
	buffer[length++] = '\n';
	platform::WriteStandardOutput(buffer, length);
	file_.Write(buffer, length);
}
