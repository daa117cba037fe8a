/*
 * Reads and writes FastCGI 1.0 records as byte strings: the 8-byte header, and the length-prefixed
 * name-value pairs used in PARAMS and GET_VALUES. ReadLength and EncodeLength are inverses for
 * lengths below 2^31, and ReadPairLengths builds on ReadLength.
 */
#include "server/web/fastcgi/fcgi_record.h"

#include <stdexcept>

namespace fcgi_record
{
Header ReadHeader(const char* at)
{
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
	Header header;
	header.version = bytes[0];
	header.type = bytes[1];
	// Id and content length are big-endian; bytes 0x01 0x02 give 258, and the reserved byte 7 is
	// not read.
	header.id = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
	header.contentLength = static_cast<size_t>((bytes[4] << 8) | bytes[5]);
	header.paddingLength = bytes[6];
	return header;
}

void PutHeader(char* at, uint8_t type, uint16_t id, uint16_t contentLength, uint8_t paddingLength)
{
	// The version byte is always written as 1, and reserved byte 7 as 0.
	at[0] = 1;
	at[1] = static_cast<char>(type);
	at[2] = static_cast<char>(id >> 8);
	at[3] = static_cast<char>(id & 0xFF);
	at[4] = static_cast<char>(contentLength >> 8);
	at[5] = static_cast<char>(contentLength & 0xFF);
	at[6] = static_cast<char>(paddingLength);
	at[7] = 0;
}

std::string MakeRecord(uint8_t type, uint16_t id, const std::string& content, uint8_t padding, char paddingByte)
{
	// This check comes before the uint16_t cast, so the length written in the header can never
	// wrap.
	if (content.size() > kMaxContent)
		throw std::length_error("A FastCGI record holds at most 65535 bytes.");
	std::string record(kHeaderLength, '\0');
	PutHeader(&record[0], type, id, static_cast<uint16_t>(content.size()), padding);
	record += content;
	record.append(padding, paddingByte);
	return record;
}

bool ReadLength(const unsigned char* content, size_t length, size_t& pos, size_t& out)
{
	if (pos >= length)
		return false;
	if ((content[pos] & 0x80) == 0)
	{
		out = content[pos++];
		return true;
	}
	// The four-byte form needs bytes pos through pos+3; when they are missing, pos is left
	// unchanged.
	if (length - pos < 4)
		return false;
	out = (static_cast<size_t>(content[pos] & 0x7F) << 24) | (static_cast<size_t>(content[pos + 1]) << 16) |
		(static_cast<size_t>(content[pos + 2]) << 8) | content[pos + 3];
	pos += 4;
	return true;
}

bool ReadPairLengths(const unsigned char* content, size_t length, size_t& pos, size_t& nameLength,
	size_t& valueLength)
{
	// The subtractions cannot underflow, because pos never exceeds length here. On failure, pos
	// may already have moved past the lengths.
	return ReadLength(content, length, pos, nameLength) && ReadLength(content, length, pos, valueLength) &&
		nameLength <= length - pos && valueLength <= length - pos - nameLength;
}

std::string EncodeLength(size_t n)
{
	if (n < 128)
		return std::string(1, static_cast<char>(n));
	std::string s;
	// The set high bit marks the four-byte form, so 200 encodes as 80 00 00 C8.
	s += static_cast<char>(0x80 | ((n >> 24) & 0x7F));
	s += static_cast<char>((n >> 16) & 0xFF);
	s += static_cast<char>((n >> 8) & 0xFF);
	s += static_cast<char>(n & 0xFF);
	return s;
}

std::string EncodePair(const std::string& name, const std::string& value)
{
	return EncodeLength(name.size()) + EncodeLength(value.size()) + name + value;
}
}  // namespace fcgi_record
