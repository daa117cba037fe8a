// Memory pipes, the thread pool, file and memory settings readers, throttlers
// (slots 29-31, 34, 35).
#include "server/quenlix.h"

#include "platform/clock.h"
#include "server/pipes/memory_pipe.h"
#include "server/pipes/pipe_throttler.h"
#include "server/settings/settings_reader.h"

// Each call allocates a new object; the pipe and the throttler get the server's clock, so their
// timing follows that one clock.
IPipe* Quenlix::NewMemoryPipe()  // 29
{
	return new CMemoryPipe(clock_);
}

IThreadPool* Quenlix::GetThreadPool()  // 30
{
	return threadPool_;
}

// File readers share parsed files through settingsFiles_, while memory readers parse their own
// text.
ISettingsReader* Quenlix::NewFileSettingsReader(const std::string& file)  // 31
{
	return new CFileSettingsReader(*settingsFiles_, file);
}

ISettingsReader* Quenlix::NewMemorySettingsReader(const std::string& text)  // 34
{
	return new CMemorySettingsReader(text);
}

IPipeThrottler* Quenlix::NewPipeThrottler(size_t bytes_per_second)  // 35
{
	return new PipeThrottler(bytes_per_second, clock_);
}
