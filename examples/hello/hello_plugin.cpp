// An example plug-in for Server: one action, "hello", in the default action
// group. A plug-in includes only server/interface/ and exports two C functions:
//
//   LoadActions(IServer*)  called once right after the library was loaded;
//                          register actions, plug-in kinds, threads here.
//   UnloadActions()        called at service stop (or IServer::UnloadPluginLibrary).
//
// Run it:  Server --cmdline --no-server --plugin /path/to/libhello.so
// With the FastCGI front, a request with "a=hello" in its query runs the action.
//
// Uploads: every part of a multipart/form-data body, file or field, arrives
// as a temporary file, found by its field name with IServer::FindPostFile
// under the key the action gets as the parameter "POSTFILEKEY". The files
// the action uses belong to it: after it the host releases (closes) the IFile
// objects, but those files stay on disk. So an action removes each upload it
// uses and does not keep (IServer::RemoveFile with the file's name, also
// while it is still open); one that keeps a file keeps its name
// (IFile::GetNameWide), opens it again later with IServer::OpenFile and
// removes it when done. Uploads whose IFile the action never touched (fields
// it does not ask for) the host removes after the action.
#include <cstdlib>
#include <string>

#include "IActionHandler.h"
#include "IFile.h"
#include "IServer.h"
#include "PostFileEntry.h"

namespace
{
	IServer* g_server = nullptr;

	class HelloAction : public IActionHandler
	{
	public:
		WENDRO_IOBJECT_RELEASE

		// Runs on the calling (FastCGI worker) thread; output goes through
		// IServer::Write with the THREAD_ID the host gives.
		// The name comes from the query (?name=...) or, in a multipart form,
		// from the field "name"; a file in the field "file" is counted.
		void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap& params) override
		{
			g_server->SetContentType(tid, "text/plain; charset=UTF-8");
			std::string who = "world";
			WStrMap::const_iterator name = GET.find(u"name");
			if (name != GET.end() && !name->second.empty())
				who = g_server->WideToUtf8(name->second);

			std::string upload;
			StrMap::const_iterator key = params.find("POSTFILEKEY");
			if (key != params.end())
			{
				const POSTFILE_KEY files = std::atoi(key->second.c_str());
				PostFileEntry field = g_server->FindPostFile(files, "name");
				if (field.file != nullptr && field.file->Seek(0))
				{
					const std::string text = field.file->Read(256);
					if (!text.empty())
						who = text;
				}
				PostFileEntry file = g_server->FindPostFile(files, "file");
				if (file.file != nullptr)
					upload = "Got " + std::to_string(file.file->Size()) + " bytes of \"" + SentBytes(file.name) +
						"\".\n";
				// This action keeps none of them. Do not release the IFile
				// objects: the host does that after the action.
				RemoveUpload(field);
				RemoveUpload(file);
			}
			g_server->Write(tid, "Hello, " + who + "!\n" + upload);
		}

		std::u16string Name() override { return u"hello"; }

	private:
		// A file name arrives one unit per byte the browser sent (0x80-0xFF as
		// 0xFF80-0xFFFF): its low bytes are the name as sent, UTF-8 from browsers.
		static std::string SentBytes(const std::u16string& units)
		{
			std::string bytes;
			for (char16_t unit : units)
				bytes += static_cast<char>(unit & 0xFF);
			return bytes;
		}

		static void RemoveUpload(const PostFileEntry& entry)
		{
			if (entry.file != nullptr)
				g_server->RemoveFile(entry.file->GetNameWide());
		}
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
