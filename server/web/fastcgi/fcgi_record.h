// FastCGI 1.0 records as bytes: the 8-byte header and the name-value pairs of
// PARAMS and GET_VALUES. Pure functions over byte strings, any thread; the
// driver parses with them and the tests build their records with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fcgi_record
{
enum Type : uint8_t
{
	kBeginRequest = 1,
	kAbortRequest = 2,
	kEndRequest = 3,
	kParams = 4,
	kStdin = 5,
	kStdout = 6,
	kStderr = 7,
	kGetValues = 9,
	kGetValuesResult = 10,
	kUnknownType = 11
};

const size_t kHeaderLength = 8;
const size_t kMaxContent = 0xFFFF;

struct Header
{
	uint8_t version = 0;
	uint8_t type = 0;
	uint16_t id = 0;
	size_t contentLength = 0;
	size_t paddingLength = 0;
	size_t RecordLength() const { return kHeaderLength + contentLength + paddingLength; }
};

// The header in the first kHeaderLength bytes at `at` (which must hold them).
Header ReadHeader(const char* at);
// Writes a version-1 header of kHeaderLength bytes at `at`.
void PutHeader(char* at, uint8_t type, uint16_t id, uint16_t contentLength, uint8_t paddingLength = 0);
// A whole record: header, content (at most kMaxContent bytes, else
// std::length_error) and `padding` bytes of padding.
std::string MakeRecord(uint8_t type, uint16_t id, const std::string& content, uint8_t padding = 0,
	char paddingByte = '\0');

// A pair length: one byte 0..127, or four bytes with bit 7 of the first set.
// False, pos unchanged or not, when it runs past `length`.
bool ReadLength(const unsigned char* content, size_t length, size_t& pos, size_t& out);
// A name-value pair's two lengths, with pos left at its name; false when the
// lengths or the bytes they announce run past `length`.
bool ReadPairLengths(const unsigned char* content, size_t length, size_t& pos, size_t& nameLength,
	size_t& valueLength);
// The encoding ReadLength reads (one byte below 128, four bytes from there;
// lengths past 2^31-1 keep their low 31 bits).
std::string EncodeLength(size_t n);
std::string EncodePair(const std::string& name, const std::string& value);
}  // namespace fcgi_record
