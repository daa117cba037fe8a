// Builds FastCGI records as byte strings, for the driver's tests and the raw
// FastCGI client.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fcgi_records
{
const uint8_t kBegin = 1;
const uint8_t kAbort = 2;
const uint8_t kEnd = 3;
const uint8_t kParams = 4;
const uint8_t kStdin = 5;
const uint8_t kStdout = 6;
const uint8_t kStderr = 7;

inline std::string Record(uint8_t type, uint16_t id, const std::string& content, uint8_t padding = 0)
{
	std::string r;
	r += '\x01';
	r += static_cast<char>(type);
	r += static_cast<char>(id >> 8);
	r += static_cast<char>(id & 0xFF);
	r += static_cast<char>(content.size() >> 8);
	r += static_cast<char>(content.size() & 0xFF);
	r += static_cast<char>(padding);
	r += '\0';
	r += content;
	r += std::string(padding, '\xAA');
	return r;
}

inline std::string BeginRequest(uint16_t id, uint16_t role = 1, uint8_t flags = 0, uint8_t padding = 0)
{
	std::string body;
	body += static_cast<char>(role >> 8);
	body += static_cast<char>(role & 0xFF);
	body += static_cast<char>(flags);
	body += std::string(5, '\0');
	return Record(kBegin, id, body, padding);
}

inline std::string Length(size_t n)
{
	if (n < 128)
		return std::string(1, static_cast<char>(n));
	std::string s;
	s += static_cast<char>(0x80 | ((n >> 24) & 0x7F));
	s += static_cast<char>((n >> 16) & 0xFF);
	s += static_cast<char>((n >> 8) & 0xFF);
	s += static_cast<char>(n & 0xFF);
	return s;
}

inline std::string Pair(const std::string& name, const std::string& value)
{
	return Length(name.size()) + Length(value.size()) + name + value;
}

inline std::string Params(uint16_t id, const std::vector<std::pair<std::string, std::string>>& pairs,
	uint8_t padding = 0)
{
	std::string content;
	for (const auto& p : pairs)
		content += Pair(p.first, p.second);
	return Record(kParams, id, content, padding);
}

// STDIN records of at most 65535 bytes each, then the empty one.
inline std::string Stdin(uint16_t id, const std::string& body)
{
	std::string out;
	for (size_t i = 0; i < body.size(); i += 65535)
		out += Record(kStdin, id, body.substr(i, 65535));
	return out + Record(kStdin, id, "");
}

inline std::string UnknownType(uint8_t type)
{
	std::string r("\x01\x0B\x00\x00\x00\x08\x00\x00", 8);
	r += static_cast<char>(type);
	r += std::string(7, '\0');
	return r;
}
}  // namespace fcgi_records
