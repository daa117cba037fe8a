// The server object's own state that no other concern owns: server parameters,
// thread numbers, the request counter, the working and temporary directories,
// the start signal and the fail-bit word.
//
// Locks (all recursive IMutex objects made in the constructor, never released):
// parameters (also the two directories), thread numbers, request counter,
// start-up (with its condition). Each guards only its own members and none is
// held while another is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

#include <boost/thread/thread.hpp>

#include "interface/Types.h"

class ICondition;
class IMutex;
class Quenlix;

class ServerCore
{
public:
	explicit ServerCore(Quenlix& server);
	~ServerCore();
	ServerCore(const ServerCore&) = delete;
	ServerCore& operator=(const ServerCore&) = delete;

	// Any thread.
	std::string GetParameter(const std::string& key, const std::string& def);
	void SetParameter(const std::string& key, const std::string& value);
	void SetParameterMap(const StrMap& params);

	// The calling thread's number: 1, 2, ... in order of first call, never reused.
	THREAD_ID ThreadId();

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
	IMutex* parametersLock_;
	StrMap parameters_;           // guarded by parametersLock_
	std::u16string workingDir_;   // guarded by parametersLock_
	std::u16string tempDir_;      // guarded by parametersLock_

	// A Boost.Thread identity (the pthread handle) can come back for a new
	// thread once an old one has ended, so each entry also records which
	// thread it was made for (a serial unique for the life of the process).
	struct ThreadNumber
	{
		unsigned long long serial;
		THREAD_ID number;
	};
	IMutex* threadNumbersLock_;
	int threadCounter_ = 0;                                    // guarded by threadNumbersLock_
	std::map<boost::thread::id, ThreadNumber> threadNumbers_;  // guarded by threadNumbersLock_

	IMutex* requestCounterLock_;
	unsigned int requestCount_ = 0;  // guarded by requestCounterLock_

	IMutex* startupLock_;
	ICondition* startupCondition_;
	bool started_ = false;  // guarded by startupLock_

	std::atomic<size_t> failBits_{0};
};
