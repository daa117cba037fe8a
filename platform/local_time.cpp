/*
 * Gives the local time for log lines, and gives it inside signal handlers without locale or
 * time-zone calls. The normal calls run localtime_r and store the zone's UTC offset in an atomic.
 * SignalSafeLocalTime later reads only the clock and that offset, then converts by plain
 * arithmetic in CivilTime.
 */
#include "platform/local_time.h"

#include <atomic>
#include <ctime>

namespace platform
{
	namespace
	{
		// Seconds east of UTC, starting at 0, so signal-time results are UTC until an offset has
		// been stored.
		std::atomic<long> g_utc_offset{0};

		void RememberOffset(const struct tm& local)
		{
			g_utc_offset.store(local.tm_gmtoff);
		}
	}

	std::string FormatLocalTimeNow(const char* format)
	{
		time_t now = ::time(nullptr);
		struct tm local;
		if (::localtime_r(&now, &local) == nullptr)
			return std::string();
		RememberOffset(local);
		char buffer[100];
		size_t length = ::strftime(buffer, sizeof(buffer), format, &local);
		return std::string(buffer, length);
	}

	void PrepareSignalSafeLocalTime()
	{
		time_t now = ::time(nullptr);
		struct tm local;
		if (::localtime_r(&now, &local) != nullptr)
			RememberOffset(local);
	}

	LocalTimeParts CivilTime(int64_t unix_seconds, int64_t offset_seconds)
	{
		int64_t t = unix_seconds + offset_seconds;
		int64_t days = t / 86400;
		// Division truncates toward zero: for t = -1 this gives days 0 and rest -1, which the step
		// below turns into day -1 at 23:59:59.
		int64_t rest = t % 86400;
		if (rest < 0)
		{
			rest += 86400;
			days -= 1;
		}
		// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
		// civil_from_days).
		days += 719468;
		int64_t era = (days >= 0 ? days : days - 146096) / 146097;
		int64_t doe = days - era * 146097;
		int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
		int64_t y = yoe + era * 400;
		int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
		int64_t mp = (5 * doy + 2) / 153;
		int64_t d = doy - (153 * mp + 2) / 5 + 1;
		// mp counts months from March, so mp 10 and 11 are January and February of the next civil
		// year, hence the year step.
		int64_t m = mp < 10 ? mp + 3 : mp - 9;
		if (m <= 2)
			y += 1;
		LocalTimeParts parts;
		parts.year = static_cast<int>(y);
		parts.month = static_cast<int>(m);
		parts.day = static_cast<int>(d);
		parts.hour = static_cast<int>(rest / 3600);
		parts.minute = static_cast<int>(rest % 3600 / 60);
		parts.second = static_cast<int>(rest % 60);
		return parts;
	}

	LocalTimeParts SignalSafeLocalTime()
	{
		struct timespec now;
		::clock_gettime(CLOCK_REALTIME, &now);
		return CivilTime(static_cast<int64_t>(now.tv_sec), g_utc_offset.load());
	}
}
