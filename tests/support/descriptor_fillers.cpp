#include "tests/support/descriptor_fillers.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace nettest
{
namespace
{
	// Copies of /dev/null into fillers until a copy gets a number of at least
	// last (any number when last is negative) or no number is left; false
	// when /dev/null could not be opened or the numbers ran out before last.
	bool Fill(std::vector<int>& fillers, int last)
	{
		const int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
		if (source < 0)
			return false;
		fillers.push_back(source);
		for (;;)
		{
			const int fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
			if (fd < 0)
				return last < 0;
			fillers.push_back(fd);
			if (last >= 0 && fd >= last)
				return true;
		}
	}

	void CloseAll(const std::vector<int>& fillers)
	{
		for (int fd : fillers)
			close(fd);
	}
}  // namespace

HighDescriptors::HighDescriptors(int above)
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return;
	const rlim_t wanted = static_cast<rlim_t>(above) + 256;
	if (limit.rlim_cur < wanted)
	{
		if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
			return;
		limit.rlim_cur = wanted;
		if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
			return;
	}
	ok_ = Fill(fillers_, above - 1);
}

HighDescriptors::~HighDescriptors()
{
	CloseAll(fillers_);
}

NoFreeDescriptors::NoFreeDescriptors()
{
	Fill(fillers_, -1);
}

NoFreeDescriptors::~NoFreeDescriptors()
{
	CloseAll(fillers_);
}
}  // namespace nettest
