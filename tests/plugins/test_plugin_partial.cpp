// A plug-in library with only one of the two exports (chosen at build time),
// for the host's handling of libraries that lack the other; or one whose
// LoadActions only keeps the server it is handed, for a plug-in table that a
// test runs without a server object.
#include <string>

#include "IServer.h"

#if defined(TEST_PLUGIN_WITH_LOAD)
extern "C" void LoadActions(IServer* server)
{
	server->Log(std::string("partial plug-in: LoadActions"), LL_INFO);
}
#endif

#if defined(TEST_PLUGIN_KEEPS_SERVER)
namespace
{
	IServer* g_handed = nullptr;
	int g_loads = 0;
}
extern "C" void LoadActions(IServer* server)
{
	g_handed = server;
	++g_loads;
}
// For the tests: the server the last LoadActions was handed, and how often it ran.
extern "C" IServer* PartialPluginHandedServer()
{
	return g_handed;
}
extern "C" int PartialPluginLoadCount()
{
	return g_loads;
}
#endif

#if defined(TEST_PLUGIN_WITH_UNLOAD)
namespace
{
	int g_unloads = 0;
}
extern "C" void UnloadActions()
{
	++g_unloads;
}
// For the tests: how often UnloadActions ran.
extern "C" int PartialPluginUnloadCount()
{
	return g_unloads;
}
#endif
