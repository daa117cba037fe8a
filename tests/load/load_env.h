// The host under load, in the test process: a server object, the FastCGI port
// on a free port with its accept thread, and the load actions. Made on first
// use and never torn down (select and worker threads run until the process
// ends). Also the bounds the load tests read from the environment and the
// figures of this process (descriptors, resident memory).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/string_util.h"
#include "server/interface/IActionHandler.h"
#include "platform/network_startup.h"
#include "tests/support/action_gate.h"
#include "tests/support/fcgi_port.h"
#include "tests/support/test_server.h"

namespace load_test
{
// A bound from the environment (scripts/soak sets long ones), else the CI default.
inline int Bound(const char* name, int ciDefault)
{
	const char* value = std::getenv(name);
	if (value == nullptr || *value == '\0')
		return ciDefault;
	const int n = std::atoi(value);
	return n > 0 ? n : ciDefault;
}

inline std::string Filler(size_t n)
{
	std::string s(n, 'x');
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>('a' + (i * 7) % 26);
	return s;
}

inline std::string Utf8(const WStrMap& map, const std::u16string& key)
{
	auto it = map.find(key);
	return it == map.end() ? std::string() : WideToUtf8(it->second);
}

// Writes the answer with its own headers, so nginx need not chunk it.
inline void Answer(THREAD_ID tid, const std::string& body)
{
	TheServer()->Write(tid, "Content-type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// "load": "ok <n>", with " <v> <length of pad>" when the body had them.
class LoadAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"load"; }
	void Handle(WStrMap& GET, WStrMap& POST, THREAD_ID tid, StrMap&) override
	{
		std::string body = "ok " + Utf8(GET, u"n");
		if (POST.count(u"v"))
			body += " " + Utf8(POST, u"v") + " " + std::to_string(Utf8(POST, u"pad").size());
		Answer(tid, body);
	}
};

// "throw": an action that fails with an exception.
class ThrowAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"throw"; }
	void Handle(WStrMap&, WStrMap&, THREAD_ID, StrMap&) override { throw std::runtime_error("action failed on purpose"); }
};

// "slow": answers "slept <ms>" after sleeping GET "ms" milliseconds.
class SlowAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"slow"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		const std::string ms = Utf8(GET, u"ms");
		++begun_;
		TheServer()->SleepMs(static_cast<unsigned>(std::atoi(ms.c_str())));
		Answer(tid, "slept " + ms);
	}
	// How many have begun their sleep so far in this process. Any thread.
	static int Begun() { return begun_; }

private:
	static inline std::atomic<int> begun_{0};
};

// "gate": holds its worker at the test's gate, then answers "passed" (or
// "never opened" when the gate stayed shut for the hang bound).
class GateAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"gate"; }
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		Answer(tid, Gate().Pass() ? "passed" : "never opened");
	}
	// The one gate of this process's "gate" requests. Any thread.
	static test_support::ActionGate& Gate()
	{
		static test_support::ActionGate* gate = new test_support::ActionGate;  // outlives the port's threads
		return *gate;
	}
};

// "big": GET "n" bytes of filler, written in pieces.
class BigAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"big"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		const size_t n = std::stoul("0" + Utf8(GET, u"n"));
		TheServer()->Write(tid, "Content-type: application/octet-stream\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n");
		const std::string piece = Filler(65536);
		for (size_t done = 0; done < n; done += piece.size())
			TheServer()->Write(tid, piece.data(), std::min(piece.size(), n - done), false);
	}
};

// The answers of "pattern": a table of a prime length (no piece or record
// size divides it), read from an offset that depends on the seed, so that a
// byte out of place or an answer out of order shows. Copied and compared a
// run at a time, which keeps it cheap under the sanitizers too.
const size_t kPatternPeriod = 65521;

// The table twice over, so that a run of up to one period starts anywhere.
inline const std::string& PatternTable()
{
	static const std::string* table = [] {
		std::string* t = new std::string(2 * kPatternPeriod, '\0');
		for (size_t i = 0; i < t->size(); ++i)
			(*t)[i] = static_cast<char>(((i % kPatternPeriod) * 131 + ((i % kPatternPeriod) >> 9)) & 0xFF);
		return t;
	}();
	return *table;
}

// Where bytes at, at + 1, ... of the pattern of that seed are, up to one period.
inline const char* PatternAt(uint64_t at, uint64_t seed)
{
	return PatternTable().data() + (at + seed * 7919) % kPatternPeriod;
}

// Bytes [at, at + n) of the pattern of that seed.
inline void CopyPattern(uint64_t at, uint64_t seed, char* out, size_t n)
{
	for (size_t done = 0; done < n;)
	{
		const size_t run = std::min(n - done, kPatternPeriod);
		std::memcpy(out + done, PatternAt(at + done, seed), run);
		done += run;
	}
}

// "pattern": GET "n" bytes of the pattern of seed GET "s" after an
// application/octet-stream header, each GET "piece" bytes (64 KiB when not
// given) written uncached; stops at the first write that fails.
class PatternAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"pattern"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		const uint64_t n = std::stoull("0" + Utf8(GET, u"n"));
		const uint64_t seed = std::stoull("0" + Utf8(GET, u"s"));
		size_t pieceSize = static_cast<size_t>(std::stoull("0" + Utf8(GET, u"piece")));
		if (pieceSize == 0)
			pieceSize = 65536;
		TheServer()->Write(tid, "Content-type: application/octet-stream\r\n\r\n");
		std::string piece;
		for (uint64_t done = 0; done < n;)
		{
			const size_t length = static_cast<size_t>(std::min<uint64_t>(pieceSize, n - done));
			piece.resize(length);
			CopyPattern(done, seed, &piece[0], length);
			if (!TheServer()->Write(tid, piece.data(), length, false))
				return;
			done += length;
		}
	}
};

inline test_support::FcgiPort& TheEnv()
{
	static test_support::FcgiPort* port = [] {
		platform::StartNetworking();
		// The ring keeps every line; standard output stays quiet.
		Quenlix& server = test_support::ProcessServer(4096, LL_ERROR);
		server.RegisterAction(new LoadAction);
		server.RegisterAction(new ThrowAction);
		server.RegisterAction(new SlowAction);
		server.RegisterAction(new GateAction);
		server.RegisterAction(new BigAction);
		server.RegisterAction(new PatternAction);
		return new test_support::FcgiPort(server, Bound("WENDRO_LOAD_WORKERS", 5), server.clock());
	}();
	return *port;
}

inline uint16_t Port() { return TheEnv().Port(); }
inline size_t TotalClients() { return TheEnv().TotalClients(); }

// Waits up to timeoutMs until the port holds no client connection.
inline bool WaitForNoClients(int timeoutMs = 10000)
{
	return TheEnv().WaitForClients(0, timeoutMs);
}

// Open descriptors other than eventfds and epoll sets: every select thread
// keeps one of each (its wake-up and its readiness set) for the life of the
// process, and select threads are made as connections arrive, so those are
// not a leak.
inline int OpenDescriptors()
{
	int n = 0;
	std::error_code ec;
	for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
		 it.increment(ec))
	{
		std::error_code ignored;
		const std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
		if (target != "anon_inode:[eventfd]" && target != "anon_inode:[eventpoll]")
			++n;
	}
	return n;
}

// What the descriptors are, for a failure message.
inline std::string DescriptorList()
{
	std::string out;
	std::error_code ec;
	for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
		 it.increment(ec))
	{
		std::error_code ignored;
		out += it->path().filename().string() + " -> " + std::filesystem::read_symlink(it->path(), ignored).string() + "\n";
	}
	return out;
}

// Resident memory in KiB (VmRSS).
inline long ResidentKiB()
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
	{
		if (line.compare(0, 6, "VmRSS:") == 0)
			return std::atol(line.c_str() + 6);
	}
	return -1;
}

// Waits up to timeoutMs for the descriptor count to come down to at most n.
inline int WaitForDescriptors(int n, int timeoutMs = 10000)
{
	int now = OpenDescriptors();
	for (int waited = 0; now > n && waited < timeoutMs; waited += 10)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		now = OpenDescriptors();
	}
	return now;
}
}  // namespace load_test
