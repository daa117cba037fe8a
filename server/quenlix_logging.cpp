// Logging of the server object (slots 0-5).
#include "server/quenlix.h"

#include "common/string_util.h"
#include "server/logging/logger.h"

void Quenlix::SetLogLevel(int level)  // 0
{
	logger_->SetLogLevel(level);
}

void Quenlix::SetLogFile(const std::string& path, const std::string& owner)  // 1
{
	logger_->SetLogFile(path, owner);
}

void Quenlix::SetLogRingSize(size_t entries)  // 2
{
	logger_->SetLogRingSize(entries);
}

std::vector<LogRingEntry> Quenlix::GetLogRingEntries(size_t after_id)  // 3
{
	return logger_->GetLogRingEntries(after_id);
}

// The wide message is converted to UTF-8 first, so both Log overloads reach the logger as a narrow
// string; the level passes through unchanged.
void Quenlix::Log(const std::u16string& message, int level)  // 4
{
	logger_->Log(WideToUtf8(message), level);
}

void Quenlix::Log(const std::string& message, int level)  // 5
{
	logger_->Log(message, level);
}
