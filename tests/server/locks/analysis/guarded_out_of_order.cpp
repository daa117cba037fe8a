// Wrong on purpose: two host locks taken against their declared order. The
// lock analysis must refuse it.
#include "server/locks/host_mutex.h"

class Account
{
public:
	void Audit()
	{
		HostLock inner(auditLock_);
		HostLock outer(lock_);
		audited_ = balance_;
	}

private:
	HostMutex lock_ ACQUIRED_BEFORE(auditLock_);
	HostMutex auditLock_;
	int balance_ GUARDED_BY(lock_) = 0;
	int audited_ GUARDED_BY(auditLock_) = 0;
};

int main()
{
	Account account;
	account.Audit();
	return 0;
}
