// A thread starter that starts real threads until it has started as many as
// it allows, then refuses every further one as the system does when it
// allows no more threads (the refusal's text is Boost.Thread's). Allow moves
// the limit; Running tells how many of its threads have not yet returned from
// Run. It must outlive its threads. Header only: its suites link the host
// library. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/annotated_mutex.h"
#include "server/interface/IThread.h"
#include "server/threads/thread_starter.h"

namespace test_support
{
class LimitedThreadStarter final : public ThreadStarter
{
public:
	static constexpr const char* kRefusal = "boost::thread_resource_error: Resource temporarily unavailable";

	// allowed: how many threads it starts before it refuses (so it fails on
	// thread allowed + 1).
	explicit LimitedThreadStarter(int allowed) : allowed_(allowed) {}

	bool Start(IThread* thread, std::string* failure) override
	{
		{
			wendro::MutexLock hold(mutex_);
			if (started_ >= allowed_)
			{
				++refused_;
				if (failure != nullptr)
					*failure = kRefusal;
				return false;
			}
			++started_;
		}
		Tracked* tracked = new Tracked(*this, thread);
		if (GuardedThreads().Start(tracked, failure))
			return true;
		delete tracked;
		wendro::MutexLock hold(mutex_);
		--started_;
		return false;
	}

	void Allow(int allowed)
	{
		wendro::MutexLock hold(mutex_);
		allowed_ = allowed;
	}
	int Started()
	{
		wendro::MutexLock hold(mutex_);
		return started_;
	}
	int Refused()
	{
		wendro::MutexLock hold(mutex_);
		return refused_;
	}
	int Running()
	{
		wendro::MutexLock hold(mutex_);
		return started_ - returned_;
	}

private:
	// Runs the thread, then counts its return.
	class Tracked final : public IThread
	{
	public:
		Tracked(LimitedThreadStarter& starter, IThread* thread) : starter_(starter), thread_(thread) {}
		void Run() override
		{
			thread_->Run();
			LimitedThreadStarter& starter = starter_;
			delete this;
			wendro::MutexLock hold(starter.mutex_);
			++starter.returned_;
		}

	private:
		LimitedThreadStarter& starter_;
		IThread* const thread_;
	};

	wendro::Mutex mutex_;
	int allowed_ GUARDED_BY(mutex_);
	int started_ GUARDED_BY(mutex_) = 0;
	int refused_ GUARDED_BY(mutex_) = 0;
	int returned_ GUARDED_BY(mutex_) = 0;
};

// A starter kept for the process: a thread may still be returning through it
// after the test that made it has ended.
inline LimitedThreadStarter& KeptThreadStarter(int allowed)
{
	static std::mutex* lock = new std::mutex;
	static std::vector<LimitedThreadStarter*>* kept = new std::vector<LimitedThreadStarter*>;
	std::lock_guard<std::mutex> hold(*lock);
	kept->push_back(new LimitedThreadStarter(allowed));
	return *kept->back();
}
}  // namespace test_support
