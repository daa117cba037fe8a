// One FastCGI port per test process (tests/support/fcgi_port.h) on the
// process's server object, with the test actions. Made on first use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "server/interface/IActionHandler.h"
#include "server/interface/IFile.h"
#include "tests/support/fcgi_port.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_server.h"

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

// "pieces": GET "n" bytes of the pattern, each GET "piece" bytes (all at
// once when not given) written uncached; it stops at the first failed write
// unless GET has "on".
class PiecesAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"pieces"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		const std::string bytes = Pattern(std::stoul(WideToUtf8(GET[u"n"])));
		size_t piece = std::stoul("0" + WideToUtf8(GET[u"piece"]));
		if (piece == 0)
			piece = bytes.size();
		for (size_t done = 0; done < bytes.size(); done += piece)
		{
			if (!TheServer()->Write(tid, bytes.data() + done, std::min(piece, bytes.size() - done), false) &&
				GET.find(u"on") == GET.end())
				return;
		}
	}
};

// "sleep": sleeps GET "ms" milliseconds, then writes "slept".
class SleepAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"sleep"; }
	// Sleeps begun in this process, so that a test knows its request is in
	// its action.
	static std::atomic<int>& Begun()
	{
		static std::atomic<int> begun{0};
		return begun;
	}
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		++Begun();
		TheServer()->SleepMs(static_cast<unsigned>(std::stoul(WideToUtf8(GET[u"ms"]))));
		TheServer()->Write(tid, std::string("Content-type: text/plain\r\n\r\nslept"));
	}
};

// The clock of the process's port: its time-outs fall due only as a test
// advances it.
inline test_support::TestClock& TheClock()
{
	static test_support::TestClock* clock = new test_support::TestClock;  // outlives the port's threads
	return *clock;
}

// workers: the count of the first (and only) listener of this process.
inline test_support::FcgiPort& TheEnv(int workers = 5)
{
	static test_support::FcgiPort* port = [workers] {
		Quenlix& server = test_support::ProcessServer(4096, LL_DEBUG);
		server.RegisterAction(new EchoAction);
		server.RegisterAction(new BigAction);
		server.RegisterAction(new PiecesAction);
		server.RegisterAction(new SleepAction);
		return new test_support::FcgiPort(server, workers, TheClock());
	}();
	return *port;
}

inline uint16_t Port() { return TheEnv().Port(); }
inline size_t TotalClients() { return TheEnv().TotalClients(); }

// Waits up to timeoutMs until the listener holds exactly n clients.
inline bool WaitForClients(size_t n, int timeoutMs = 5000)
{
	return TheEnv().WaitForClients(n, timeoutMs);
}

// Lines of the log ring that contain text, at the given level.
inline int CountLogLines(const std::string& text, int level)
{
	return test_support::CountLoggedContaining(*TheEnv().server, text, level);
}
}  // namespace fcgi_test
