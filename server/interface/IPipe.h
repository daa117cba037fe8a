#pragma once

#include <cstddef>
#include <string>

#include "IObject.h"

class IPipeThrottler;

// A message queue between threads (IServer::NewMemoryPipe) or a TCP connection
// (IServer::ConnectTcp, WrapSocket). Release with IObject::Release.
// Time-outs are milliseconds: negative waits without end (callers pass -1),
// 0 does not wait, a positive value waits at most that long.
// A memory pipe may be used by any number of threads at once; each message
// goes to exactly one reader, in the order written.
class IPipe : public IObject
{
public:
	// Memory pipe: the oldest message, whole, into *out. Returns its length;
	// 0 and *out unchanged when the time-out passes first.
	virtual size_t Read(std::string* out, int timeout_ms = -1) = 0;           // 2
	// Memory pipe: up to n bytes of the oldest message; the rest of a longer
	// message stays at the front. Returns the bytes copied, 0 at the time-out.
	virtual size_t Read(char* buffer, size_t n, int timeout_ms = -1) = 0;     // 3
	// Memory pipe: appends one message, never blocks, always true.
	virtual bool Write(const std::string& data, int timeout_ms = -1) = 0;     // 4
	virtual bool Write(const char* data, size_t n, int timeout_ms = -1) = 0;  // 5
	virtual bool IsWritable(int timeout_ms) = 0;                              // 6
	// Memory pipe: waits once at most, then whether a message is queued.
	virtual bool IsReadable(int timeout_ms) = 0;                              // 7
	virtual bool HasError() = 0;                                              // 8
	virtual void Shutdown() = 0;                                              // 9
	// Memory pipe: the messages not yet read (0 for a socket pipe).
	virtual size_t QueuedMessages() = 0;                                      // 10
	// Socket pipe: throttles receiving and sending / sending / receiving.
	// The pipe keeps only the pointer. Memory pipe: nothing.
	virtual void AddThrottler(IPipeThrottler* throttler) = 0;                 // 11
	virtual void AddSendThrottler(IPipeThrottler* throttler) = 0;             // 12
	virtual void AddReceiveThrottler(IPipeThrottler* throttler) = 0;          // 13
	// Socket pipe: bytes moved since construction or the last reset (memory pipe: 0).
	virtual size_t TransferredBytes() = 0;                                    // 14
	virtual void ResetTransferredBytes() = 0;                                 // 15
};
