// The twin of the wrong snippets beside it: the same host locks used as the
// rules say. It must compile under the lock analysis, so that the failures of
// the others are the analysis's and nothing else's.
#include "server/locks/host_mutex.h"

class Account
{
public:
	void Deposit(int amount) EXCLUDES(lock_)
	{
		HostLock hold(lock_);
		Add(amount);
	}
	// The outer lock, then the inner one, as declared.
	void Audit() EXCLUDES(lock_, auditLock_)
	{
		HostLock outer(lock_);
		HostLock inner(auditLock_);
		audited_ = balance_;
	}
	bool WaitForMoney(ICondition& arrived) EXCLUDES(lock_)
	{
		HostLock hold(lock_);
		while (balance_ == 0)
			hold.Wait(arrived, -1);
		return true;
	}

private:
	void Add(int amount) REQUIRES(lock_) { balance_ += amount; }

	HostMutex lock_ ACQUIRED_BEFORE(auditLock_);
	HostMutex auditLock_;
	int balance_ GUARDED_BY(lock_) = 0;
	int audited_ GUARDED_BY(auditLock_) = 0;
};

int main()
{
	Account account;
	account.Deposit(1);
	account.Audit();
	return 0;
}
