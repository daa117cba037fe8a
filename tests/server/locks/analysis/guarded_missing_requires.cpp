// Wrong on purpose: a function that needs a host lock called without it. The
// lock analysis must refuse it.
#include "server/locks/host_mutex.h"

class Account
{
public:
	void Deposit(int amount) { Add(amount); }

private:
	void Add(int amount) REQUIRES(lock_) { balance_ += amount; }

	HostMutex lock_;
	int balance_ GUARDED_BY(lock_) = 0;
};

int main()
{
	Account account;
	account.Deposit(1);
	return 0;
}
