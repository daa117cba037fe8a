// Waiting in a test for what happened: a count reached, a log line seen, a
// thread parked. The wall clock only bounds the wait, so that a hang ends as a
// failure instead of a stuck run; a machine however slow or busy never makes
// a wait fail that a hang would not. Header only; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support
{
// Long enough that only a hang reaches it, also under a sanitizer on a
// machine whose every core is busy.
constexpr int kHangMs = 60000;

// Looks at the condition every millisecond until it holds; false when it did
// not within boundMs.
inline bool WaitUntil(const std::function<bool()>& condition, int boundMs = kHangMs)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
	while (!condition())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
}  // namespace test_support
