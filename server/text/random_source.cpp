/*
 * Hands out pseudo-random and operating-system random numbers to callers on any thread. The
 * generator methods take mutex_ once per call or run, while the secure methods take no lock and
 * reach the mutex only through Next when the secure source fails.
 */
#include "server/text/random_source.h"

#include <chrono>
#include <cstring>

#include "server/interface/Types.h"
#include "server/logging/log_sink.h"
#include "platform/secure_random.h"

namespace
{
	// Writes one value per 4 bytes, least significant byte first; a short last
	// group takes the lowest bytes of one more value.
	template <typename NextValue>
	void FillFromValues(char* dest, size_t length, NextValue next)
	{
		// Example: length 6 takes two values; bytes 0 to 3 come from the first, bytes 4 and 5 from
		// the two low bytes of the second, whose upper bytes are dropped.
		for (size_t i = 0; i < length; i += 4)
		{
			uint32_t value = next();
			for (size_t k = 0; k < 4 && i + k < length; ++k)
				dest[i + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
		}
	}
}

RandomSource::RandomSource(LogSink& log)
	: log_(log)
{
	auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
		std::chrono::system_clock::now().time_since_epoch()).count();
	Seed(static_cast<uint32_t>(seconds));
	Seed(Secure32());
}

RandomSource::~RandomSource() = default;

uint32_t RandomSource::Next()
{
	HostLock guard(mutex_);
	return static_cast<uint32_t>(generator_());
}

std::vector<uint32_t> RandomSource::NextVector(size_t n)
{
	std::vector<uint32_t> values;
	// Reserved before the lock, so the allocation happens outside the hold.
	values.reserve(n);
	HostLock guard(mutex_);
	for (size_t i = 0; i < n; ++i)
		values.push_back(static_cast<uint32_t>(generator_()));
	return values;
}

void RandomSource::FillBytes(char* dest, size_t length)
{
	HostLock guard(mutex_);
	FillFromValues(dest, length, [this]() {
		mutex_.AssertHeld();  // called only within the hold above
		return static_cast<uint32_t>(generator_());
	});
}

uint32_t RandomSource::Secure32()
{
	uint32_t value = 0;
	if (platform::SecureRandom32(value))
		return value;
	log_.Log(std::string("Error generating secure random number"), LL_ERROR);
	return Next();
}

std::vector<uint32_t> RandomSource::SecureVector(size_t n)
{
	std::vector<uint32_t> values;
	values.reserve(n);
	for (size_t i = 0; i < n; ++i)
		values.push_back(Secure32());
	return values;
}

void RandomSource::SecureBytes(char* dest, size_t length)
{
	// No lock is held here: Secure32's fallback calls Next, which takes mutex_ itself.
	FillFromValues(dest, length, [this]() { return Secure32(); });
}

void RandomSource::Seed(uint32_t seed)
{
	HostLock guard(mutex_);
	generator_.seed(seed);
}
