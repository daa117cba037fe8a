// Where a request's body goes as it arrives (its upload's files, memory, its
// scratch file) and what it counts in the bounds of its connection and of
// the memory budget: FCGIProtocolDriver's body members are defined beside
// this, in fcgi_body_storage.cpp.
#pragma once

#include <cstdint>

#include "server/interface/Types.h"

// The CONTENT_LENGTH of the parameters when it is decimal digits and nothing
// else (UINT64_MAX for more than that holds); 0 for a missing or any other
// value, which counts as no length.
uint64_t AnnouncedLength(const StrMap& params);
