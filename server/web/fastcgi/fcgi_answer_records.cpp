/*
 * Writes the host's answer records into buffers the caller sizes by the length constants: each Put
 * function zeroes its whole length first, so every byte it does not set is zero, then writes the
 * headers. GetValuesResultPairs walks the pairs of a GET_VALUES content and encodes only the names
 * it knows.
 */
#include "server/web/fastcgi/fcgi_answer_records.h"

#include <algorithm>
#include <utility>

#include "server/web/fastcgi/fcgi_record.h"

namespace
{
const uint8_t kUnknownRoleStatus = 3;  // protocolStatus of END_REQUEST
}  // namespace

void PutEndRecords(char* records, uint16_t id)
{
	std::fill(records, records + kEndRecordsLength, 0);
	// Headers at offsets 0, 8 and 16; the END_REQUEST header and its 8 zeroed content bytes end at
	// 32, which is kEndRecordsLength.
	fcgi_record::PutHeader(records, fcgi_record::kStdout, id, 0);
	fcgi_record::PutHeader(records + 8, fcgi_record::kStderr, id, 0);
	fcgi_record::PutHeader(records + 16, fcgi_record::kEndRequest, id, 8);
}

void PutUnknownRole(char* record, uint16_t id)
{
	std::fill(record, record + kUnknownRoleLength, 0);
	fcgi_record::PutHeader(record, fcgi_record::kEndRequest, id, 8);
	record[fcgi_record::kHeaderLength + 4] = static_cast<char>(kUnknownRoleStatus);
}

void PutUnknownType(char* record, uint8_t type)
{
	std::fill(record, record + kUnknownTypeLength, 0);
	// Sent with request id 0; the refused type goes in the first content byte.
	fcgi_record::PutHeader(record, fcgi_record::kUnknownType, 0, 8);
	record[fcgi_record::kHeaderLength] = static_cast<char>(type);
}

std::string GetValuesResultPairs(const char* content, size_t length, const FcgiLimits& limits)
{
	const std::pair<const char*, std::string> known[] = {
		{"FCGI_MAX_CONNS", std::to_string(limits.maxConnections)},
		{"FCGI_MAX_REQS", std::to_string(limits.maxRequestsPerConnection)},
		{"FCGI_MPXS_CONNS", "1"},
	};
	// Marks each known name once answered, so a name asked twice is encoded once.
	bool answered[3] = {false, false, false};
	std::string pairs;
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content);
	size_t pos = 0;
	while (pos < length)
	{
		size_t nameLength = 0;
		size_t valueLength = 0;
		// A pair whose lengths cannot be read ends the walk; the pairs encoded so far are still
		// returned.
		if (!fcgi_record::ReadPairLengths(bytes, length, pos, nameLength, valueLength))
			break;
		const std::string name(content + pos, nameLength);
		pos += nameLength + valueLength;
		for (size_t i = 0; i < 3; ++i)
		{
			if (answered[i] || name != known[i].first)
				continue;
			answered[i] = true;
			pairs += fcgi_record::EncodePair(name, known[i].second);
		}
	}
	return pairs;
}
