// CStreamPipe: the socket form of IPipe, over one connected TCP socket.
//
// Waits use poll(), so any descriptor number works. Optional throttlers hold
// each direction to a byte rate; the pipe keeps only their pointers. Never
// throws: failures give 0 or false and may set the error flag, which is never
// cleared. No lock: one thread at a time uses a pipe (throttlers have their own).
// Time-outs run on the clock the pipe is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

#include "server/interface/IPipe.h"
#include "server/interface/Types.h"

namespace platform
{
enum class WaitResult;
}

class CStreamPipe : public IPipe
{
public:
	// Takes ownership of the connected socket; its options are left as they
	// are. The clock must outlive the pipe.
	CStreamPipe(SOCKET_HANDLE socket, platform::Clock& clock);
	// Closes the socket unless CloseSocket already did.
	~CStreamPipe() override;
	CStreamPipe(const CStreamPipe&) = delete;
	CStreamPipe& operator=(const CStreamPipe&) = delete;
	WENDRO_IOBJECT_RELEASE

	// One receive of at most 8192 bytes; *out becomes exactly the bytes received.
	size_t Read(std::string* out, int timeout_ms = -1) override;                 // 2
	// Waits for readability, then one receive of at most n bytes. 0 on a time-out
	// (error flag untouched) or on a closed peer or failure (error flag set).
	size_t Read(char* buffer, size_t n, int timeout_ms = -1) override;           // 3
	bool Write(const std::string& data, int timeout_ms = -1) override;           // 4
	// Waits for writability and sends until all n bytes went out (true), all
	// within the one time-out (negative: without end). False when the time
	// runs out, with the error flag set once part of the bytes went out (the
	// stream then holds a cut message); false without it when the socket took
	// nothing at all.
	bool Write(const char* data, size_t n, int timeout_ms = -1) override;        // 5
	// False at once while a send throttler is over its limit.
	bool IsWritable(int timeout_ms) override;                                    // 6
	// False at once while a receive throttler is over its limit.
	bool IsReadable(int timeout_ms) override;                                    // 7
	bool HasError() override;                                                    // 8
	// Both directions; the socket stays open.
	void Shutdown() override;                                                    // 9
	size_t QueuedMessages() override;                                            // 10
	void AddThrottler(IPipeThrottler* throttler) override;                       // 11
	void AddSendThrottler(IPipeThrottler* throttler) override;                   // 12
	void AddReceiveThrottler(IPipeThrottler* throttler) override;                // 13
	size_t TransferredBytes() override;                                          // 14
	void ResetTransferredBytes() override;                                       // 15

	// Host side (IServer::CloseStreamSocket): closes the socket now; afterwards
	// the pipe fails every wait and its destructor leaves the handle alone (it
	// may belong to another socket by then).
	void CloseSocket();
	// The socket, or -1 after CloseSocket.
	SOCKET_HANDLE GetSocket() const { return socket_; }

private:
	// Waits for the socket to be readable (or writable) until deadlineMs on
	// the clock; a negative deadline waits without end, one already past
	// only polls.
	platform::WaitResult WaitUntil(bool forWriting, int64_t deadlineMs);
	// The deadline of a time-out that starts now: negative for none.
	int64_t DeadlineAfter(int timeout_ms);
	// Asks each throttler in order, stopping at the first that answers false.
	static bool AskThrottlers(const std::vector<IPipeThrottler*>& throttlers, size_t bytes, bool wait);

	SOCKET_HANDLE socket_;
	platform::Clock& clock_;
	size_t transferredBytes_ = 0;
	bool errorFlag_ = false;
	std::vector<IPipeThrottler*> receiveThrottlers_;  // not owned, in the order added
	std::vector<IPipeThrottler*> sendThrottlers_;     // not owned, in the order added
};
