#pragma once

#include "server/interface/IDatabaseFactory.h"

class IServer;

// The "sqlite" engine: new unopened CDatabase connections of the given server
// (which must outlive them). One instance is made at start-up and registered
// under "sqlite"; it is never released. Safe to call from any thread.
class SQLiteFactory : public IDatabaseFactory
{
public:
	explicit SQLiteFactory(IServer& server) : server_(server) {}
	WENDRO_IOBJECT_RELEASE

	IDatabaseInt* NewConnection() override;

private:
	IServer& server_;
};
