#include "platform/process_info.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform
{
	int CurrentProcessId()
	{
		return static_cast<int>(::getpid());
	}

	bool RunningAsAdministrator()
	{
		const char* given = std::getenv("WENDRO_EFFECTIVE_UID");
		if (given != nullptr && *given != '\0')
		{
			char* end = nullptr;
			const long uid = std::strtol(given, &end, 10);
			if (*end == '\0')
				return uid == 0;
		}
		return ::geteuid() == 0;
	}

	bool ProcessExists(int pid)
	{
		// EPERM: it runs, under another user.
		return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
	}

	bool ProcessStartTicks(int pid, uint64_t* ticks, const std::string& procRoot)
	{
		if (pid <= 0)
			return false;
		const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
		const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return false;
		std::string text;
		char buffer[1024];
		for (;;)
		{
			const ssize_t n = ::read(fd, buffer, sizeof(buffer));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			text.append(buffer, static_cast<size_t>(n));
			if (text.size() > 65536)
				break;
		}
		::close(fd);
		// The command name (field 2) may hold blanks and ')': the fields after
		// it start behind the last ')'. Field 3 is the state, 22 the start time.
		const std::string::size_type close = text.rfind(')');
		if (close == std::string::npos)
			return false;
		size_t at = close + 1;
		for (int field = 3; field <= 22; ++field)
		{
			while (at < text.size() && text[at] == ' ')
				++at;
			const size_t begin = at;
			while (at < text.size() && text[at] != ' ')
				++at;
			if (begin == at)
				return false;
			if (field == 22)
			{
				const std::string value = text.substr(begin, at - begin);
				char* end = nullptr;
				errno = 0;
				const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
				if (errno != 0 || end != value.c_str() + value.size())
					return false;
				*ticks = parsed;
				return true;
			}
		}
		return false;
	}
}
