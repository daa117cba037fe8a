/*
 * Computes the MD5 digest of a byte stream fed in pieces. update gathers input in a 64-byte
 * buffer, compresses each full block into state_ through process_block and keeps the total length
 * in bits in count_. finalize pads the message, appends that length and writes state_ into
 * digest_. Only after finalize do raw_digest and hex_digest return the result; later update or
 * finalize calls are refused.
 */
#include "server/text/md5.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{
	inline uint32_t RotateLeft(uint32_t x, int n)
	{
		return (x << n) | (x >> (32 - n));
	}

	// Words are read least significant byte first whatever the host's byte order: bytes 01 02 03
	// 04 load as 0x04030201.
	inline uint32_t LoadLittleEndian(const unsigned char* p)
	{
		return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
			| (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
	}

	inline void StoreLittleEndian(uint32_t v, unsigned char* p)
	{
		p[0] = static_cast<unsigned char>(v);
		p[1] = static_cast<unsigned char>(v >> 8);
		p[2] = static_cast<unsigned char>(v >> 16);
		p[3] = static_cast<unsigned char>(v >> 24);
	}

	// The four auxiliary functions of RFC 1321 (F and G in their cheaper
	// equivalent forms).
	inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
	inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
	inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
	inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One MD5 operation: a becomes b plus (a + f(b,c,d) + x + ac) rotated left by s. Callers rotate
// the roles of the four words from step to step, so nothing is copied between steps.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
	(a) += f((b), (c), (d)) + (x) + static_cast<uint32_t>(ac); \
	(a) = RotateLeft((a), (s)) + (b);

	// One 0x80 byte, then zeros: the single one bit and the zero bits RFC 1321 puts before the
	// length. finalize takes 1 to 64 bytes of it.
	const unsigned char kPadding[64] = {0x80};
}

MD5::MD5()
	: state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u},
	  count_{0, 0},
	  buffer_{},
	  digest_{},
	  finalized_(false)
{
}

void MD5::update(const char* input, unsigned int length)
{
	update(reinterpret_cast<const unsigned char*>(input), length);
}

void MD5::update(const unsigned char* input, unsigned int length)
{
	if (finalized_)
	{
		std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
		return;
	}
	// Bytes already waiting in buffer_ (bit count / 8, modulo 64), read before count_ grows.
	unsigned int index = (count_[0] >> 3) & 0x3F;
	uint32_t bits = static_cast<uint32_t>(length) << 3;
	// Adds length*8 to the 64-bit count: a low word that wrapped (sum below the addend) carries
	// one into count_[1], and length>>29 supplies the bits of length*8 above 32.
	count_[0] += bits;
	if (count_[0] < bits)
		++count_[1];
	count_[1] += static_cast<uint32_t>(length) >> 29;

	// Example: 10 bytes waiting and 200 new give room 54; 54 bytes complete the buffered block,
	// input bytes 54..117 and 118..181 are compressed in place, and the last 18 go to the front of
	// buffer_.
	unsigned int room = 64 - index;
	unsigned int i = 0;
	if (length >= room)
	{
		std::memcpy(&buffer_[index], input, room);
		process_block(buffer_);
		for (i = room; i + 63 < length; i += 64)
			process_block(&input[i]);
		index = 0;
	}
	if (length > i)
		std::memcpy(&buffer_[index], &input[i], length - i);
}

void MD5::finalize()
{
	if (finalized_)
	{
		std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
		return;
	}
	// The length is taken before padding, since the update calls below raise count_; low word
	// first, each word little-endian.
	unsigned char bits[8];
	StoreLittleEndian(count_[0], bits);
	StoreLittleEndian(count_[1], bits + 4);

	unsigned int index = (count_[0] >> 3) & 0x3F;
	// Leaves exactly 8 bytes to a block boundary for the length: 10 bytes buffered get 46 of
	// padding (ending at 56), 60 buffered get 60 (ending at 120, 56 into the next block).
	unsigned int padLength = (index < 56) ? (56 - index) : (120 - index);
	// Goes through update, which still accepts input because finalized_ is set only at the end;
	// the 8 length bytes then close the block, leaving buffer_ empty.
	update(kPadding, padLength);
	update(bits, 8);

	for (int i = 0; i < 4; ++i)
		StoreLittleEndian(state_[i], &digest_[i * 4]);
	// The message is no longer needed; do not leave it in memory.
	std::memset(buffer_, 0, sizeof buffer_);
	finalized_ = true;
}

std::string MD5::raw_digest() const
{
	if (!finalized_)
	{
		std::cerr << "MD5::raw_digest:  Can't get digest if you haven't " << "finalized the digest!" << std::endl;
		return std::string();
	}
	// Given an explicit length because the 16 binary bytes may include zeros.
	return std::string(reinterpret_cast<const char*>(digest_), sizeof digest_);
}

std::string MD5::hex_digest() const
{
	if (!finalized_)
	{
		std::cerr << "MD5::hex_digest:  Can't get digest if you haven't " << "finalized the digest!" << std::endl;
		return std::string();
	}
	char text[33];
	for (int i = 0; i < 16; ++i)
		std::snprintf(&text[i * 2], 3, "%02x", digest_[i]);
	return std::string(text, 32);
}

void MD5::process_block(const unsigned char* block)
{
	// Works on copies; adding them back to state_ at the end makes each block's output depend on
	// the state before it.
	uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
	uint32_t x[16];
	for (int i = 0; i < 16; ++i)
		x[i] = LoadLittleEndian(block + i * 4);

	// Round 1
	MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
	MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
	MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
	MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
	MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
	MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
	MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
	MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
	MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
	MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
	MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
	MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
	MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
	MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
	MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
	MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

	// Round 2
	MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
	MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
	MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
	MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
	MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
	MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
	MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
	MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
	MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
	MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
	MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
	MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
	MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
	MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
	MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
	MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

	// Round 3
	MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
	MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
	MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
	MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
	MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
	MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
	MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
	MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
	MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
	MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
	MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
	MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
	MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
	MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
	MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
	MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

	// Round 4
	MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
	MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
	MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
	MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
	MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
	MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
	MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
	MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
	MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
	MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
	MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
	MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
	MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
	MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
	MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
	MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

	state_[0] += a;
	state_[1] += b;
	state_[2] += c;
	state_[3] += d;
}
#undef MD5_STEP
