// The process's server object of the network suites (tests/support/
// test_server.h) and its log ring look-up.
#pragma once

#include <string>

#include "tests/support/test_server.h"

namespace nettest
{
inline Quenlix& Server()
{
	return test_support::ProcessServer(4000, LL_INFO);
}

// Messages in the log ring with the given text (and level, unless any).
inline int CountLog(const std::string& message, int level, bool anyLevel = false)
{
	return test_support::CountLoggedExactly(Server(), message, anyLevel ? test_support::kAnyLevel : level);
}
}  // namespace nettest
