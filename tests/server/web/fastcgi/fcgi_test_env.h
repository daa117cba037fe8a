// One FastCGI port per test process (tests/support/fcgi_port.h) on the
// process's server object, with the test actions. Made on first use.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "common/string_util.h"
#include "server/interface/IActionHandler.h"
#include "server/interface/IFile.h"
#include "tests/support/action_gate.h"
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

// CRC-32 of the bytes, as 8 lower-case hexadecimal digits.
inline std::string Crc32Hex(const std::string& bytes)
{
	uLong crc = crc32(0L, Z_NULL, 0);
	for (size_t at = 0; at < bytes.size();)
	{
		const uInt n = static_cast<uInt>(std::min<size_t>(bytes.size() - at, 1u << 30));
		crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), n);
		at += n;
	}
	char hex[9];
	snprintf(hex, sizeof(hex), "%08lx", static_cast<unsigned long>(crc));
	return hex;
}

// n bytes of an upload delimited by boundary: pseudo-random, with every
// look-alike of a delimiter line strewn through them (the delimiter cut
// short, followed by a byte other than "--", blanks or CR LF, a blank run
// that ends in something else, "--" + boundary without its CR LF before it),
// so that a splitter that takes any of them for the end cuts the file short.
inline std::string UploadWithLookAlikes(size_t n, const std::string& boundary)
{
	const std::string d = "\r\n--" + boundary;
	const std::vector<std::string> alike = {d.substr(0, 1), d.substr(0, 2), d.substr(0, 3),
		d.substr(0, d.size() - 1) + "\x01", d + "X", d + "-X", d + " \t x\r\n", d + "\rX", "--" + boundary + "\r\n",
		"\r\r\n--" + boundary + "Q"};
	std::string s(n, '\0');
	uint32_t x = 2463534242u;
	for (size_t i = 0; i < n; ++i)
	{
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		s[i] = static_cast<char>(x >> 24);
	}
	for (size_t at = 1000, k = 0; at + 64 < n; at += 7919 + (k * 104729) % 65536, ++k)
		s.replace(at, alike[k % alike.size()].size(), alike[k % alike.size()]);
	return s;
}

// "echo": one line per GET, POST and PARAMS entry; for each field named in
// GET "files" (comma-separated) a FILE line with its file name, content type,
// size and either its content (up to 64 bytes) or whether it is the pattern,
// and its CRC-32 when GET has "crc"; then it removes that upload, unless GET
// has "keep".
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
				if (GET.find(u"crc") != GET.end())
					out += " crc=" + Crc32Hex(content);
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
		const size_t total = std::stoul(WideToUtf8(GET[u"n"]));
		size_t piece = std::stoul("0" + WideToUtf8(GET[u"piece"]));
		if (piece == 0)
			piece = total;
		// Each piece is made as it goes out: a peer sees the first bytes of a
		// big answer at once, however slow the machine is to make the rest.
		std::string bytes;
		for (size_t done = 0; done < total; done += piece)
		{
			bytes.resize(std::min(piece, total - done));
			for (size_t i = 0; i < bytes.size(); ++i)
				bytes[i] = PatternByte(done + i);
			if (!TheServer()->Write(tid, bytes.data(), bytes.size(), false) && GET.find(u"on") == GET.end())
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

// "hold": waits until the test opens the gate, then writes "held". Its
// requests stay in their action for exactly as long as a test needs, however
// slow the machine.
class HoldAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"hold"; }
	// Holds begun in this process.
	static int Begun() { return Gate().Begun(); }
	// Lets every hold begun so far go on; later ones wait for the next Open.
	static void Open() { Gate().Open(); }
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		Gate().Pass();
		TheServer()->Write(tid, std::string("Content-type: text/plain\r\n\r\nheld"));
	}

private:
	static test_support::ActionGate& Gate()
	{
		static test_support::ActionGate* gate = new test_support::ActionGate;  // outlives the port's threads
		return *gate;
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
		server.RegisterAction(new HoldAction);
		return new test_support::FcgiPort(server, workers, TheClock());
	}();
	return *port;
}

inline uint16_t Port() { return TheEnv().Port(); }

// A test's own listener on the process's server and on a clock of its own
// that stands still until the test moves it, accepting on its own thread
// until the test stops it. Listener and clock are never deleted: the
// listener's threads run on.
struct OwnListener
{
	explicit OwnListener(int workers = 3, int64_t stopTimeoutMs = FcgiLimits().stopTimeoutMs, FcgiLimits limits = FcgiLimits())
		: clock(*new test_support::TestClock),  // never deleted: the listener's threads read it
		  listener(new CFCGIListener(*TheEnv().server, TheEnv().server->actions(), TheEnv().server->threads(), workers, 0, clock))  // never deleted: its workers run on
	{
		limits.stopTimeoutMs = stopTimeoutMs;
		listener->SetLimits(limits);
		acceptor = std::thread([this] {
			while (accepting)
				listener->AcceptClient(20);
		});
	}
	// Ends accepting, then stops the listener as the accepting thread would.
	bool Stop()
	{
		accepting = false;
		acceptor.join();
		return listener->Stop();
	}
	~OwnListener()
	{
		if (acceptor.joinable())
			Stop();
	}

	test_support::TestClock& clock;
	CFCGIListener* const listener;
	std::atomic<bool> accepting{true};
	std::thread acceptor;
};

inline size_t TotalClients() { return TheEnv().TotalClients(); }

// Waits up to timeoutMs (by default long enough that only a hang reaches
// it) until the listener holds exactly n clients.
inline bool WaitForClients(size_t n, int timeoutMs = 60000)
{
	return TheEnv().WaitForClients(n, timeoutMs);
}

// Lines of the log ring that contain text, at the given level.
inline int CountLogLines(const std::string& text, int level)
{
	return test_support::CountLoggedContaining(*TheEnv().server, text, level);
}
}  // namespace fcgi_test
