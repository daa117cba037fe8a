// The server object's own state that no other concern owns: server parameters,
// the request counter, the working and temporary directories, the start signal
// and the fail-bit word.
//
// Locks (plain mutexes of this object; none is visible to plug-ins): parameters
// (also the two directories) and start-up (with its condition variable). Each
// guards only its own members and none is held while another is taken. The
// request counter takes no lock: it is one atomic word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/annotated_mutex.h"
#include "server/interface/Types.h"

class ServerCore
{
public:
	ServerCore();
	~ServerCore();
	ServerCore(const ServerCore&) = delete;
	ServerCore& operator=(const ServerCore&) = delete;

	// Any thread.
	std::string GetParameter(const std::string& key, const std::string& def);
	void SetParameter(const std::string& key, const std::string& value);
	void SetParameterMap(const StrMap& params);

	unsigned int GetAndResetRequestCount();
	void IncrementRequestCount();

	std::u16string WorkingDir();
	void SetWorkingDir(const std::u16string& dir);
	std::u16string TempDir();
	void SetTempDir(const std::u16string& dir);

	// Sets the started flag once and wakes every waiter.
	void SignalStarted();
	// Blocks until SignalStarted; returns at once afterwards.
	void WaitUntilStarted();

	void RaiseFailBits(size_t bits) { failBits_.fetch_or(bits); }
	void ClearFailBits(size_t bits) { failBits_.fetch_and(~bits); }
	size_t FailBits() const { return failBits_.load(); }

private:
	wendro::Mutex parametersLock_;
	StrMap parameters_ GUARDED_BY(parametersLock_);
	std::u16string workingDir_ GUARDED_BY(parametersLock_);
	std::u16string tempDir_ GUARDED_BY(parametersLock_);

	std::atomic<unsigned int> requestCount_{0};

	wendro::Mutex startupLock_;
	wendro::CondVar startupCondition_;
	bool started_ GUARDED_BY(startupLock_) = false;

	std::atomic<size_t> failBits_{0};
};
