// An example plug-in for Server: one action, "hello", in the default action
// group. A plug-in includes only server/interface/ and exports two C functions:
//
//   LoadActions(IServer*)  called once right after the library was loaded;
//                          register actions, plug-in kinds, threads here.
//   UnloadActions()        called at service stop (or IServer::UnloadPluginLibrary).
//
// Run it:  Server --cmdline --no-server --plugin /path/to/libhello.so
// With the FastCGI front, a request with "a=hello" in its query runs the action.
#include <string>

#include "IActionHandler.h"
#include "IServer.h"

namespace
{
	IServer* g_server = nullptr;

	class HelloAction : public IActionHandler
	{
	public:
		WENDRO_IOBJECT_RELEASE

		// Runs on the calling (FastCGI worker) thread; output goes through
		// IServer::Write with the THREAD_ID the host gives.
		void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
		{
			g_server->SetContentType(tid, "text/plain; charset=UTF-8");
			std::string who = "world";
			WStrMap::const_iterator name = GET.find(u"name");
			if (name != GET.end() && !name->second.empty())
				who = g_server->WideToUtf8(name->second);
			g_server->Write(tid, "Hello, " + who + "!\n");
		}

		std::u16string Name() override { return u"hello"; }
	};
}

extern "C" void LoadActions(IServer* server)
{
	g_server = server;
	server->ResetActionGroup();
	server->RegisterAction(new HelloAction);  // the host keeps it for the life of the process
	server->Log(std::string("hello plug-in loaded: action \"hello\" registered"), LL_INFO);
}

extern "C" void UnloadActions()
{
	if (g_server != nullptr)
		g_server->Log(std::string("hello plug-in unloaded"), LL_INFO);
}
