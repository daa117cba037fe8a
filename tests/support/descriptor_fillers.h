// Descriptor tables filled on purpose, for the tests of sockets numbered above
// FD_SETSIZE and of a process that has no descriptor left; the one place where
// the suites touch the descriptor table directly. Not thread safe.
#pragma once

#include <vector>

namespace nettest
{
// Raises the descriptor limit and fills every number below `above` with
// copies of /dev/null, so the next socket gets a number of at least
// `above`. The copies are closed by the destructor.
class HighDescriptors
{
public:
	explicit HighDescriptors(int above);
	~HighDescriptors();
	bool ok() const { return ok_; }

private:
	std::vector<int> fillers_;
	bool ok_ = false;
};

// Takes every free descriptor number, so that making a socket fails, until destroyed.
class NoFreeDescriptors
{
public:
	NoFreeDescriptors();
	~NoFreeDescriptors();

private:
	std::vector<int> fillers_;
};
}  // namespace nettest
