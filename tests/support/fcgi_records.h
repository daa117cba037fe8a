// Builds FastCGI records as byte strings, for the driver's tests and the raw
// FastCGI client, with the host's own record codec (link wendro_fcgi_record).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/web/fastcgi/fcgi_record.h"

namespace fcgi_records
{
const uint8_t kBegin = fcgi_record::kBeginRequest;
const uint8_t kAbort = fcgi_record::kAbortRequest;
const uint8_t kEnd = fcgi_record::kEndRequest;
const uint8_t kParams = fcgi_record::kParams;
const uint8_t kStdin = fcgi_record::kStdin;
const uint8_t kStdout = fcgi_record::kStdout;
const uint8_t kStderr = fcgi_record::kStderr;

// Padding bytes are 0xAA, so that a reader that takes them for content shows.
inline std::string Record(uint8_t type, uint16_t id, const std::string& content, uint8_t padding = 0)
{
	return fcgi_record::MakeRecord(type, id, content, padding, '\xAA');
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
	return fcgi_record::EncodeLength(n);
}

inline std::string Pair(const std::string& name, const std::string& value)
{
	return fcgi_record::EncodePair(name, value);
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
