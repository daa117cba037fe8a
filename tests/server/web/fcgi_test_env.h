// One FastCGI port per test process: a server object, the listener on a free
// port with an accept thread, and the test actions. Made on first use, never
// torn down (select and worker threads run until the process ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/string_util.h"
#include "interface/IActionHandler.h"
#include "interface/IFile.h"
#include "quenlix.h"
#include "web/fcgi_listener.h"

namespace fcgi_test
{
// Byte i of the generated upload.
inline char PatternByte(size_t i)
{
	return static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
}
inline std::string Pattern(size_t n)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = PatternByte(i);
	return s;
}

// "echo": one line per GET, POST and PARAMS entry; for each field named in
// GET "files" (comma-separated) a FILE line with its file name, content type,
// size and either its content (up to 64 bytes) or whether it is the pattern;
// then it removes that upload, unless GET has "keep".
class EchoAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"echo"; }
	void Handle(WStrMap& GET, WStrMap& POST, THREAD_ID tid, StrMap& PARAMS) override
	{
		IServer& server = *TheServer();
		std::string out;
		for (const auto& e : GET)
			out += "GET " + WideToUtf8(e.first) + "=" + WideToUtf8(e.second) + "\n";
		for (const auto& e : POST)
			out += "POST " + WideToUtf8(e.first) + "=" + WideToUtf8(e.second) + "\n";
		for (const auto& e : PARAMS)
			out += "PARAM " + e.first + "=" + e.second + "\n";
		auto key = PARAMS.find("POSTFILEKEY");
		auto files = GET.find(u"files");
		if (key != PARAMS.end() && files != GET.end())
		{
			std::string names = WideToUtf8(files->second) + ",";
			for (size_t start = 0, comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1)
			{
				const std::string field = names.substr(start, comma - start);
				PostFileEntry entry = server.FindPostFile(std::stoi(key->second), field);
				if (entry.file == nullptr)
				{
					out += "FILE " + field + " missing\n";
					continue;
				}
				std::string content;
				char buffer[65536];
				for (unsigned n; (n = entry.file->Read(buffer, sizeof(buffer))) > 0;)
					content.append(buffer, n);
				out += "FILE " + field + " name=" + NarrowBytes(entry.name) + " type=" + NarrowBytes(entry.content_type) +
					" size=" + std::to_string(content.size());
				if (content.size() <= 64)
					out += " content=" + content;
				else
					out += content == Pattern(content.size()) ? " pattern=ok" : " pattern=bad";
				out += "\n";
				// As a plug-in must: the upload is the action's to remove.
				if (GET.find(u"keep") == GET.end())
					server.RemoveFile(entry.file->GetNameWide());
			}
		}
		server.Write(tid, out);
	}
};

// "big": writes GET "n" bytes of the pattern.
class BigAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"big"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		TheServer()->Write(tid, Pattern(std::stoul(WideToUtf8(GET[u"n"]))));
	}
};

struct Env
{
	Quenlix* server = nullptr;
	CFCGIListener* listener = nullptr;
	std::atomic<bool> stop{false};
	std::thread acceptor;
};

// workers: the count of the first (and only) listener of this process.
inline Env& TheEnv(int workers = 5)
{
	static Env* env = [workers] {
		Env* e = new Env;
		e->server = new Quenlix;
		SetTheServer(e->server);
		e->server->SetLogLevel(LL_DEBUG);
		e->server->SetLogRingSize(4096);
		e->server->RegisterAction(new EchoAction);
		e->server->RegisterAction(new BigAction);
		InitSelectThreadStatics();
		e->listener = new CFCGIListener(workers, 0);
		e->acceptor = std::thread([e] {
			while (!e->stop)
				e->listener->AcceptClient(50);
		});
		e->acceptor.detach();
		return e;
	}();
	return *env;
}

inline uint16_t Port()
{
	return TheEnv().listener->Port();
}

inline size_t TotalClients()
{
	size_t total = 0;
	for (size_t n : TheEnv().listener->ClientCounts())
		total += n;
	return total;
}

// Waits up to timeoutMs until the listener holds exactly n clients.
inline bool WaitForClients(size_t n, int timeoutMs = 5000)
{
	for (int waited = 0; waited < timeoutMs; waited += 5)
	{
		if (TotalClients() == n)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return TotalClients() == n;
}

// Lines of the log ring that contain text, at the given level.
inline int CountLogLines(const std::string& text, int level)
{
	int n = 0;
	for (const LogRingEntry& e : TheEnv().server->GetLogRingEntries(static_cast<size_t>(-1)))
		if (e.id != -1 && e.level == level && e.message.find(text) != std::string::npos)
			++n;
	return n;
}
}  // namespace fcgi_test
