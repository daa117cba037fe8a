#pragma once

#include "server/interface/IDatabaseFactory.h"

class IServer;
class RetryPolicy;

// The "sqlite" engine: new unopened CDatabase connections of the given server
// under the given retry policy (both must outlive them). One instance is made
// at start-up and registered under "sqlite"; it is never released. Safe to
// call from any thread.
class SQLiteFactory : public IDatabaseFactory
{
public:
	SQLiteFactory(IServer& server, RetryPolicy& retry) : server_(server), retry_(retry) {}
	WENDRO_IOBJECT_RELEASE

	IDatabaseInt* NewConnection() override;

private:
	IServer& server_;
	RetryPolicy& retry_;
};
