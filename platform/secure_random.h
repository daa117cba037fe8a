// The operating system's secure random source (getrandom). Safe for
// concurrent use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform
{
	// Fills value from the secure source; false when the source fails.
	bool SecureRandom32(uint32_t& value);
	// Fills length bytes at dest; false when the source fails (dest is then
	// partly filled at most).
	bool SecureRandomFill(void* dest, size_t length);

	// Test seam: while set, the secure source fails every call, so callers'
	// fallback paths can be driven. Never used by the programs themselves.
	void FailSecureRandomForTesting(bool fail);
}
