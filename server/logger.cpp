// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

void Quenlix::SetLogLevel(int) { }  // 0
void Quenlix::SetLogFile(const std::string&, const std::string&) { }  // 1
void Quenlix::SetLogRingSize(size_t) { }  // 2
std::vector<LogRingEntry> Quenlix::GetLogRingEntries(size_t) { return {}; }  // 3
void Quenlix::Log(const std::u16string&, int) { }  // 4
void Quenlix::Log(const std::string&, int) { }  // 5
