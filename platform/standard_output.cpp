/*
 * Writes straight to descriptor 1 with write, looping over partial writes and retrying EINTR; any
 * other error silently abandons the remaining bytes.
 */
#include "platform/standard_output.h"

#include <cerrno>
#include <unistd.h>

namespace platform
{
	void WriteStandardOutput(const char* data, size_t length)
	{
		while (length > 0)
		{
			ssize_t written = ::write(STDOUT_FILENO, data, length);
			if (written < 0)
			{
				if (errno == EINTR)
					continue;
				return;
			}
			data += written;
			length -= static_cast<size_t>(written);
		}
	}

	void WriteStandardOutput(const std::string& text)
	{
		WriteStandardOutput(text.data(), text.size());
	}
}
