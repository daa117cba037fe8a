#include "sqlite_factory.h"

#include "sqlite_database.h"

IDatabaseInt* SQLiteFactory::NewConnection()
{
	return new CDatabase(server_);
}
