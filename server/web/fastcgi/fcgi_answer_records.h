// The records the host answers with, as bytes: the end of a request, the
// refusal of a role or a record type, the values a web server asks for.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/web/fastcgi/fcgi_limits.h"

// The empty STDOUT and STDERR records and END_REQUEST (request complete).
const size_t kEndRecordsLength = 32;
void PutEndRecords(char* records, uint16_t id);

// END_REQUEST with protocolStatus 3 (unknown role), and nothing before it.
const size_t kUnknownRoleLength = 16;
void PutUnknownRole(char* record, uint16_t id);

// UNKNOWN_TYPE for a record type the host does not read.
const size_t kUnknownTypeLength = 16;
void PutUnknownType(char* record, uint8_t type);

// The content of GET_VALUES_RESULT for a GET_VALUES content: the names asked
// for that the host knows (FCGI_MAX_CONNS, FCGI_MAX_REQS, FCGI_MPXS_CONNS),
// each once, in the order asked; a pair cut short ends the question.
std::string GetValuesResultPairs(const char* content, size_t length, const FcgiLimits& limits);
