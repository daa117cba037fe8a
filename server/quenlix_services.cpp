// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

IPipe* Quenlix::NewMemoryPipe() { return {}; }  // 29
IThreadPool* Quenlix::GetThreadPool() { return {}; }  // 30
ISettingsReader* Quenlix::NewFileSettingsReader(const std::string&) { return {}; }  // 31
ISettingsReader* Quenlix::NewMemorySettingsReader(const std::string&) { return {}; }  // 34
IPipeThrottler* Quenlix::NewPipeThrottler(size_t) { return {}; }  // 35
