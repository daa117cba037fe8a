#include "server/threads/thread_starter.h"

#include <exception>

#include <boost/thread/thread.hpp>

#include "server/threads/crash_guard.h"

namespace
{
class GuardedThreadStarter final : public ThreadStarter
{
public:
	bool Start(IThread* thread, std::string* failure) override
	{
		try
		{
			boost::thread started(RunThreadGuarded, thread);
			boost::this_thread::yield();
			started.detach();
			return true;
		}
		catch (const std::exception& e)
		{
			// boost::thread_resource_error when the system refuses the thread
			// (EAGAIN), std::bad_alloc when its bookkeeping cannot be made.
			if (failure != nullptr)
				*failure = e.what();
		}
		catch (...)
		{
			if (failure != nullptr)
				*failure = "unknown error";
		}
		return false;
	}
};
}  // namespace

ThreadStarter& GuardedThreads()
{
	static GuardedThreadStarter* starter = new GuardedThreadStarter;
	return *starter;
}
