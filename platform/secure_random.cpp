/*
 * Fills buffers from getrandom, looping because one call may return fewer bytes than asked and
 * retrying calls a signal interrupted. A process-wide atomic flag, set by
 * FailSecureRandomForTesting, makes every fill fail before any byte is read.
 */
#include "platform/secure_random.h"

#include <atomic>
#include <cerrno>

#include <sys/random.h>

namespace
{
	std::atomic<bool> g_failForTesting{false};
}

namespace platform
{
	bool SecureRandomFill(void* dest, size_t length)
	{
		if (g_failForTesting.load(std::memory_order_relaxed))
			return false;
		unsigned char* out = static_cast<unsigned char*>(dest);
		while (length > 0)
		{
			ssize_t got = getrandom(out, length, 0);
			if (got < 0)
			{
				if (errno == EINTR)
					continue;
				return false;
			}
			out += got;
			length -= static_cast<size_t>(got);
		}
		return true;
	}

	bool SecureRandom32(uint32_t& value)
	{
		return SecureRandomFill(&value, sizeof value);
	}

	void FailSecureRandomForTesting(bool fail)
	{
		g_failForTesting.store(fail, std::memory_order_relaxed);
	}
}
