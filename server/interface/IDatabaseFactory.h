#pragma once

#include "IDatabaseInt.h"
#include "IObject.h"

// A database engine, registered with IServer::RegisterDatabaseEngine. The host
// never releases a registered factory. May be called from any thread.
class IDatabaseFactory : public IObject
{
public:
	// A new, unopened connection, owned by the caller.
	virtual IDatabaseInt* NewConnection() = 0;  // 2
};
