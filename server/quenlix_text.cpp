// Locks, text conversions, MD5 digests and random numbers of the server object.
#include "server/quenlix.h"

#include <climits>

#include "common/string_util.h"
#include "server/locks/condition.h"
#include "server/text/md5.h"
#include "server/locks/mutex.h"
#include "server/text/random_source.h"
#include "platform/clock.h"

// Each call allocates a new lock; the condition is given the server's clock.
IMutex* Quenlix::NewMutex()  // 26
{
	return new CMutex;
}

ICondition* Quenlix::NewCondition()  // 27
{
	return new CCondition(clock_);
}

// The :: qualifier reaches the free functions of the same name rather than these members, which
// would otherwise call themselves.
std::string Quenlix::WideToUtf8(const std::u16string& input)  // 43
{
	return ::WideToUtf8(input);
}

std::u16string Quenlix::Utf8ToWide(const std::string& input)  // 44
{
	return ::Utf8ToWide(input);
}

std::string Quenlix::WideToUtf16Bytes(const std::u16string& input)  // 45
{
	return ::WideToUtf16Bytes(input);
}

std::string Quenlix::WideToUtf32Bytes(const std::u16string& input)  // 46
{
	return ::WideToUtf32Bytes(input);
}

std::u16string Quenlix::Utf16BytesToWide(const std::string& input)  // 47
{
	return ::Utf16BytesToWide(input);
}

std::u16string Quenlix::Utf32BytesToWide(const std::string& input)  // 48
{
	return ::Utf32BytesToWide(input);
}

namespace
{
	// A single finalize runs after all the pieces, and hex then picks between hex_digest and
	// raw_digest.
	std::string Md5Of(const char* data, size_t length, bool hex)
	{
		MD5 md5;
		// update takes 32-bit lengths; longer inputs go in pieces.
		while (length > UINT_MAX)
		{
			md5.update(data, UINT_MAX);
			data += UINT_MAX;
			length -= UINT_MAX;
		}
		md5.update(data, static_cast<unsigned int>(length));
		md5.finalize();
		return hex ? md5.hex_digest() : md5.raw_digest();
	}

	// Up to the first NUL byte, as a C string would end.
	std::string Md5OfString(const std::string& input, bool hex)
	{
		// Example: "ab\0cd" is hashed as the two bytes "ab"; with no NUL the whole string is used.
		size_t length = input.find('\0');
		if (length == std::string::npos)
			length = input.size();
		return Md5Of(input.data(), length, hex);
	}

	// Each code unit as a 32-bit little-endian number.
	std::string Md5OfWide(const std::u16string& input, bool hex)
	{
		std::string bytes;
		bytes.reserve(input.size() * 4);
		// Example: u'A' (0x41) adds the bytes 41 00 00 00; each half of a surrogate pair becomes
		// its own four bytes.
		for (char16_t unit : input)
		{
			bytes += static_cast<char>(unit & 0xFF);
			bytes += static_cast<char>(unit >> 8);
			bytes += '\0';
			bytes += '\0';
		}
		return Md5Of(bytes.data(), bytes.size(), hex);
	}
}

std::string Quenlix::Md5Hex(const std::string& input)  // 49
{
	return Md5OfString(input, true);
}

std::string Quenlix::Md5Hex(const std::u16string& input)  // 50
{
	return Md5OfWide(input, true);
}

std::string Quenlix::Md5Binary(const std::string& input)  // 51
{
	return Md5OfString(input, false);
}

std::string Quenlix::Md5Binary(const std::u16string& input)  // 52
{
	return Md5OfWide(input, false);
}

// The plain and the secure variants call different methods of the same random() source.
unsigned int Quenlix::Random32()  // 81
{
	return random().Next();
}

std::vector<unsigned int> Quenlix::RandomVector(size_t n)  // 82
{
	return random().NextVector(n);
}

void Quenlix::RandomBytes(char* dest, size_t length)  // 83
{
	random().FillBytes(dest, length);
}

unsigned int Quenlix::SecureRandom32()  // 84
{
	return random().Secure32();
}

std::vector<unsigned int> Quenlix::SecureRandomVector(size_t n)  // 85
{
	return random().SecureVector(n);
}

void Quenlix::SecureRandomBytes(char* dest, size_t length)  // 86
{
	random().SecureBytes(dest, length);
}
