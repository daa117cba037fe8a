/*
 * Hands out new, unopened CDatabase connections that share its server and retry policy.
 */
#include "server/database/sqlite_factory.h"

#include "server/database/sqlite_database.h"

IDatabaseInt* SQLiteFactory::NewConnection()
{
	return new CDatabase(server_, retry_);
}
