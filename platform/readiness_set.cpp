/*
 * Wraps one epoll instance. The Add, Arm and Refresh calls turn each mode into epoll_ctl flags and
 * store the caller's key in the event data. Wait copies those keys, and optionally hang-up flags,
 * out of epoll_wait's results. A failure to create the instance is kept in openError_, and every
 * later Wait reports it.
 */
#include "platform/readiness_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupted_wait.h"

namespace platform
{
namespace
{
// Bounds the events array on the stack; any further ready descriptors are reported by later waits.
const size_t kMaxEventsPerWait = 64;

std::string ErrorName(int error)
{
	switch (error)
	{
	case EBADF: return "EBADF";
	case EINTR: return "EINTR";
	case ENOMEM: return "ENOMEM";
	default: return std::to_string(error);
	}
}

bool Control(int set, int operation, int fd, uint32_t events, uint64_t key)
{
	epoll_event event{};
	event.events = events;
	// The key travels in the 64-bit data union, so any value comes back unchanged.
	event.data.u64 = key;
	return ::epoll_ctl(set, operation, fd, &event) == 0;
}
}  // namespace

ReadinessSet::ReadinessSet() : fd_(::epoll_create1(EPOLL_CLOEXEC))
{
	if (fd_ < 0)
		openError_ = errno;
}

ReadinessSet::~ReadinessSet()
{
	if (fd_ >= 0)
		::close(fd_);
}

bool ReadinessSet::AddOneShot(int fd, uint64_t key)
{
	return Control(fd_, EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLONESHOT, key);
}

bool ReadinessSet::AddLasting(int fd, uint64_t key)
{
	return Control(fd_, EPOLL_CTL_ADD, fd, EPOLLIN, key);
}

bool ReadinessSet::Arm(int fd, uint64_t key)
{
	return Control(fd_, EPOLL_CTL_MOD, fd, EPOLLIN | EPOLLONESHOT, key);
}

bool ReadinessSet::AddEdge(int fd, uint64_t key, bool writableToo)
{
	// EPOLLRDHUP also reports a peer that shut its writing side.
	return Control(fd_, EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP | EPOLLET | (writableToo ? EPOLLOUT : 0u), key);
}

bool ReadinessSet::RefreshEdge(int fd, uint64_t key, bool writableToo)
{
	return Control(fd_, EPOLL_CTL_MOD, fd, EPOLLIN | EPOLLRDHUP | EPOLLET | (writableToo ? EPOLLOUT : 0u), key);
}

int ReadinessSet::Wait(uint64_t* keys, size_t capacity, int timeoutMs, std::string* failure, bool* hungUp)
{
	if (fd_ < 0)
	{
		*failure = ErrorName(openError_);
		return -1;
	}
	epoll_event events[kMaxEventsPerWait];
	// A larger capacity is clamped to the array: capacity 100 asks for 64 events.
	const size_t most = capacity < kMaxEventsPerWait ? capacity : kMaxEventsPerWait;
	const int ready = WaitPastInterrupts(
		timeoutMs, [&](int ms) { return ::epoll_wait(fd_, events, static_cast<int>(most), ms); });
	if (ready < 0)
	{
		*failure = ErrorName(errno);
		return -1;
	}
	for (int i = 0; i < ready; ++i)
	{
		keys[i] = events[i].data.u64;
		if (hungUp != nullptr)
			hungUp[i] = (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
	}
	return ready;
}
}  // namespace platform
