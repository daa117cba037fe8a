#pragma once

#include "../interface/IDatabaseFactory.h"

// The "sqlite" engine: new unopened CDatabase connections. One instance is made
// at start-up and registered under "sqlite"; it is never released.
// Safe to call from any thread.
class SQLiteFactory : public IDatabaseFactory
{
public:
	SQLiteFactory() = default;
	WENDRO_IOBJECT_RELEASE

	IDatabaseInt* NewConnection() override;
};
