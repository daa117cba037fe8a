// The local wall-clock time, for log lines and crash-dump names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform
{
	struct LocalTimeParts
	{
		int year;    // four digits
		int month;   // 1-12
		int day;     // 1-31
		int hour;
		int minute;
		int second;
	};

	// strftime of the local time now with the given format into a buffer of
	// 100 bytes (a longer result is empty). Also refreshes the UTC offset that
	// SignalSafeLocalTime uses. Safe from any thread.
	std::string FormatLocalTimeNow(const char* format);

	// The local time now from the system clock and the UTC offset last seen by
	// FormatLocalTimeNow or PrepareSignalSafeLocalTime (a change of the offset
	// since then is missed). Async-signal-safe.
	LocalTimeParts SignalSafeLocalTime();

	// Takes the UTC offset now, so SignalSafeLocalTime is right before the first log line.
	void PrepareSignalSafeLocalTime();

	// Local time parts of seconds since 1970 (UTC) shifted by offset seconds.
	// Pure; async-signal-safe.
	LocalTimeParts CivilTime(int64_t unix_seconds, int64_t offset_seconds);
}
