#include "tests/support/descriptor_fillers.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace nettest
{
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
	const int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (source < 0)
		return;
	fillers_.push_back(source);
	for (;;)
	{
		const int fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
		if (fd < 0)
			return;
		fillers_.push_back(fd);
		if (fd >= above - 1)
			break;
	}
	ok_ = true;
}

NoFreeDescriptors::NoFreeDescriptors()
{
	const int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (source < 0)
		return;
	fillers_.push_back(source);
	for (;;)
	{
		const int fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
		if (fd < 0)
			break;
		fillers_.push_back(fd);
	}
}

NoFreeDescriptors::~NoFreeDescriptors()
{
	for (int fd : fillers_)
		close(fd);
}

HighDescriptors::~HighDescriptors()
{
	for (int fd : fillers_)
		close(fd);
}
}  // namespace nettest
