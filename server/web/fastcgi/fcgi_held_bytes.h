// Bytes a driver holds in memory for a request (a body, a PARAMS stream):
// room that grows with what has arrived, never with what a peer announces,
// and the buffer of each thread's last PARAMS stream kept for its next one.
//
// The kept buffer is the calling thread's own (thread_local, no lock); the
// rest are pure functions.
#pragma once

#include <cstddef>
#include <string>

// Room for bytes held in memory grows by at most this step at a time.
const size_t kHeldGrowthStep = size_t(1) << 20;

// The capacity AppendBounded gives `held` for `length` more bytes.
size_t GrownCapacity(const std::string& held, size_t length, size_t most);

// Appends to bytes held in memory, never reserving more than `most`.
void AppendBounded(std::string& held, const char* content, size_t length, size_t most);

// Each thread keeps the buffer of the last parameter stream it decoded for
// the next one, when it is no larger than this: a stream from nginx takes a
// few hundred bytes, which would otherwise be allocated and freed per request.
const size_t kKeptParamsStreamBytes = 4096;

// The decoded stream's buffer, emptied, kept for the next stream or freed.
void KeepParamsStream(std::string& stream);

// An empty stream gets the kept buffer when it is roomier, and not past `most`.
void TakeKeptParamsStream(std::string& stream, size_t most);
