// MD5 message digest (RFC 1321). A plain value class: one object per digest,
// not safe for concurrent use of one object. Misuse (update after finalize, a
// second finalize, reading the digest before finalize) writes its message to
// standard error and otherwise does nothing.
#pragma once

#include <cstdint>
#include <string>

class MD5
{
public:
	MD5();

	// Adds length bytes to the message.
	void update(const unsigned char* input, unsigned int length);
	// The same for char data.
	void update(const char* input, unsigned int length);
	// Appends the padding and the bit count and fixes the digest.
	void finalize();
	// The 16 digest bytes; empty before finalize.
	std::string raw_digest() const;
	// The digest as 32 lower-case hex digits; empty before finalize.
	std::string hex_digest() const;

private:
	void process_block(const unsigned char* block);

	uint32_t state_[4];
	uint32_t count_[2];  // message length in bits modulo 2^64, low word first
	unsigned char buffer_[64];  // input not yet compressed
	unsigned char digest_[16];
	bool finalized_;
};
