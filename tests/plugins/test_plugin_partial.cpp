// A plug-in library with only one of the two exports (chosen at build time),
// for the host's handling of libraries that lack the other.
#include <string>

#include "IServer.h"

#if defined(TEST_PLUGIN_WITH_LOAD)
extern "C" void LoadActions(IServer* server)
{
	server->Log(std::string("partial plug-in: LoadActions"), LL_INFO);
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
