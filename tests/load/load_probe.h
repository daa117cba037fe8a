// What the load suites watch beside the peers they run: a probe client that
// asks for a small answer on a fresh connection every so often and times it,
// and the largest resident size of the process while a case runs.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tests/load/load_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/sanitizers.h"
#include "tests/support/wait_until.h"
#include "tests/tools/fcgi_raw_client.h"

namespace load_test
{
using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The slowest probe answer a case accepts, a bound against a probe held up
// behind a peer, never a speed figure (bench/ has those): one second, two and
// a half under a sanitizer, and up to four times more on a machine whose cores
// have more runnable threads than they can run (the last minute's load
// average over the cores this process may use). A worker held by a peer holds
// the probe for the peer's seconds or for good; a shared core delays it only
// by the scheduler's slices.
inline int64_t ProbeBoundMs()
{
	const int64_t base = kAddressSanitizer || kThreadSanitizer ? 2500 : 1000;
	double load = 0;
	cpu_set_t cores;
	CPU_ZERO(&cores);
	if (::getloadavg(&load, 1) != 1 || ::sched_getaffinity(0, sizeof(cores), &cores) != 0 || CPU_COUNT(&cores) == 0)
		return base;
	const double busy = std::min(4.0, std::max(1.0, load / CPU_COUNT(&cores)));
	return static_cast<int64_t>(base * busy);
}

// A request for "load" with that query, kept open after the answer.
inline std::string ProbeRequest(uint16_t id, const std::string& query)
{
	using namespace fcgi_records;
	return BeginRequest(id, 1, 1) + Params(id, {{"QUERY_STRING", query}}) + Params(id, {}) + Stdin(id, "");
}

// A client beside the others: a fresh connection and one "load" request every
// periodMs, each answer checked and timed (an answer missing after the hang
// bound is a failure).
class Probe
{
public:
	explicit Probe(int periodMs = 10)
		: thread_([this, periodMs] {
			  for (uint64_t n = 0; !stop_; ++n)
			  {
				  const Clock::time_point start = Clock::now();
				  RawFcgiConnection c(Port());
				  const bool sent = c.connected() && c.Send(ProbeRequest(1, "a=load&n=" + std::to_string(n)));
				  const std::string out = sent ? StdoutOf(c.ReadUntilEnd(1, test_support::kHangMs), 1) : std::string();
				  const int64_t ms = MsSince(start);
				  const std::string want = "ok " + std::to_string(n);
				  if (out.size() < want.size() || out.compare(out.size() - want.size(), want.size(), want) != 0)
					  ++failed_;
				  maxMs_ = std::max<int64_t>(maxMs_, ms);
				  ++answers_;
				  std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
			  }
		  })
	{
	}
	~Probe() { Stop(); }
	Probe(const Probe&) = delete;
	Probe& operator=(const Probe&) = delete;

	void Stop()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
	}
	// Waits until it has had count answers more than when called; false only
	// when it hangs.
	bool WaitForAnswers(int count)
	{
		const int until = answers_ + count;
		return test_support::WaitUntil([&] { return answers_ >= until; });
	}
	int answers() const { return answers_; }
	// Stops it and checks that every answer came right and within boundMs.
	void Expect(const std::string& during, int64_t boundMs = ProbeBoundMs())
	{
		Stop();
		EXPECT_GT(answers_.load(), 0) << during;
		EXPECT_EQ(failed_.load(), 0) << failed_ << " of " << answers_ << " probe answers missing or wrong " << during;
		EXPECT_LT(maxMs_.load(), boundMs) << "slowest probe answer " << during << " (bound " << boundMs << " ms)";
		std::cout << "probe " << during << ": " << answers_ << " answers, " << failed_ << " failed, slowest " << maxMs_
				  << " ms\n";
	}
	int64_t slowestMs() const { return maxMs_; }

private:
	std::atomic<bool> stop_{false};
	std::atomic<int> answers_{0};
	std::atomic<int> failed_{0};
	std::atomic<int64_t> maxMs_{0};
	std::thread thread_;
};

// The largest resident size seen while it runs, sampled every 2 ms.
class RssPeak
{
public:
	RssPeak()
		: thread_([this] {
			  while (!stop_)
			  {
				  peak_ = std::max(peak_.load(), ResidentKiB());
				  std::this_thread::sleep_for(std::chrono::milliseconds(2));
			  }
		  })
	{
	}
	~RssPeak() { Stop(); }
	RssPeak(const RssPeak&) = delete;
	RssPeak& operator=(const RssPeak&) = delete;

	long Stop()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
		return peak_;
	}

private:
	std::atomic<bool> stop_{false};
	std::atomic<long> peak_{0};
	std::thread thread_;
};
}  // namespace load_test
