// CMemoryPipe: IPipe as an in-process message queue (IServer::NewMemoryPipe).
// Any number of threads may read and write; each message goes to exactly one
// reader, in the order written. Every queue operation runs under the pipe's
// lock; readers wait on its signal, which a writer notifies once per message.
// Time-outs run on the clock the pipe is handed.
#pragma once

#include <deque>
#include <string>

#include "platform/clock.h"
#include "server/interface/IPipe.h"
#include "server/locks/host_mutex.h"

class ICondition;

class CMemoryPipe : public IPipe
{
public:
	// Makes the lock and the signal. The clock must outlive the pipe.
	explicit CMemoryPipe(platform::Clock& clock);
	// Drops the queued messages. Nobody may wait on the pipe any more.
	~CMemoryPipe() override;
	CMemoryPipe(const CMemoryPipe&) = delete;
	CMemoryPipe& operator=(const CMemoryPipe&) = delete;
	WENDRO_IOBJECT_RELEASE

	// A wake-up without a message waits again for the rest of the time.
	size_t Read(std::string* out, int timeout_ms = -1) override;
	size_t Read(char* buffer, size_t n, int timeout_ms = -1) override;
	bool Write(const std::string& data, int timeout_ms = -1) override;
	bool Write(const char* data, size_t n, int timeout_ms = -1) override;
	bool IsWritable(int timeout_ms) override;
	// Waits at most once: a wake-up whose message another reader took answers
	// false before the time-out has passed.
	bool IsReadable(int timeout_ms) override;
	bool HasError() override;
	void Shutdown() override;
	size_t QueuedMessages() override;
	void AddThrottler(IPipeThrottler* throttler) override;
	void AddSendThrottler(IPipeThrottler* throttler) override;
	void AddReceiveThrottler(IPipeThrottler* throttler) override;
	size_t TransferredBytes() override;
	void ResetTransferredBytes() override;

	// Tests: the threads now in a Read or IsReadable that is waiting for a
	// message (a reader that missed one still counts until its time-out). Any thread.
	size_t WaitingReaders();

private:
	// Waits on hold until a message is queued; false at the time-out.
	bool WaitForMessage(HostLock& hold, int timeout_ms) REQUIRES(lock_);
	// One wait on the signal of at most timeout_ms on the clock (negative:
	// without end); true when woken before that.
	bool WaitOnce(HostLock& hold, int timeout_ms) REQUIRES(lock_);

	platform::Clock& clock_;
	HostMutex lock_;
	ICondition* signal_;  // waited on with lock_
	std::deque<std::string> messages_ GUARDED_BY(lock_);
	size_t waitingReaders_ GUARDED_BY(lock_) = 0;
};
