// Wrong on purpose: a field a host lock guards, written without that lock.
// The lock analysis must refuse it.
#include "server/locks/host_mutex.h"

class Account
{
public:
	void Deposit(int amount) { balance_ += amount; }

private:
	HostMutex lock_;
	int balance_ GUARDED_BY(lock_) = 0;
};

int main()
{
	Account account;
	account.Deposit(1);
	return 0;
}
