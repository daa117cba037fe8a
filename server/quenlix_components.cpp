// The components the start-up needs built before the options are read, and the
// FastCGI port: made by the server object and kept for the process.
#include "server/quenlix.h"

#include "platform/clock.h"

#include "server/database/retry_policy.h"
#include "server/database/sqlite_factory.h"
#include "server/actions/action_output.h"
#include "server/logging/logger.h"
#include "server/threads/thread_pool.h"
#include "server/web/fastcgi/fcgi_listener.h"
#include "server/web/sessions/session_mgr.h"

void Quenlix::BuildComponents()
{
	sessionManager_ = new CSessionMgr(*this, clock_);
	SetSessionManager(sessionManager_);
	SetThreadPool(new CThreadPool(*logger_, *threadNumbers_, threads(), *databases_, clock_));
	retryPolicy_.reset(new RetryPolicy(*this, clock_));
	RegisterDatabaseEngine("sqlite", new SQLiteFactory(*this, *retryPolicy_));
}

void Quenlix::StartSessionSweep()
{
	if (sessionManager_ != nullptr)
		sessionManager_->StartSweep();
}

bool Quenlix::OpenListener(int workers, uint16_t port)
{
	CFCGIListener* listener = new CFCGIListener(*this, *actions_, threads(), workers, port, clock_);
	listenerWorkers_.store(workers);
	listener_.store(listener);
	return !listener->failed;
}
