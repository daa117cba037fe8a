// Server objects for tests and what they logged, read back through the log
// ring. Header only: the suites that include it link the host library, the
// rest of tests/support does not need it. Not thread safe except where said.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "server/interface/LogRingEntry.h"
#include "server/interface/Types.h"
#include "server/actions/action_output.h"
#include "server/quenlix.h"
#include "tests/support/recording_log.h"

namespace test_support
{
// A server object of the test's own, never destroyed: the host keeps what
// plug-ins register and never releases it, so a destroyed server would only
// turn that into leak reports. Not installed as the global server.
inline Quenlix& NewServer()
{
	static std::vector<Quenlix*>* kept = new std::vector<Quenlix*>;
	kept->push_back(new Quenlix);
	return *kept->back();
}

// The process's one server object, made on the first call, installed as the
// global server and never destroyed: detached service threads keep using it
// until the process ends. Its ring keeps the last ringSize lines of every
// level; standard output shows the lines from consoleLevel up. Later calls
// return the same object, whatever they pass. Safe to call from any thread.
inline Quenlix& ProcessServer(size_t ringSize = 4096, int consoleLevel = LL_ERROR)
{
	static Quenlix* server = [ringSize, consoleLevel] {
		Quenlix* made = new Quenlix;
		SetTheServer(made);
		made->SetLogLevel(consoleLevel);
		made->SetLogRingSize(ringSize);
		return made;
	}();
	return *server;
}

// The lines in the ring, oldest first (empty entries left out).
inline std::vector<LogRingEntry> LoggedEntries(Quenlix& server)
{
	std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
	ring.erase(std::remove_if(ring.begin(), ring.end(), [](const LogRingEntry& e) { return e.id == -1; }), ring.end());
	std::sort(ring.begin(), ring.end(), [](const LogRingEntry& a, const LogRingEntry& b) { return a.id < b.id; });
	return ring;
}

// Any level, for the counts below.
constexpr int kAnyLevel = 99;

// Lines in the ring at the level whose message passes the match.
inline int CountLogged(Quenlix& server, int level, const std::function<bool(const std::string&)>& match)
{
	int n = 0;
	for (const LogRingEntry& e : LoggedEntries(server))
	{
		if ((level == kAnyLevel || e.level == level) && match(e.message))
			++n;
	}
	return n;
}
inline int CountLoggedExactly(Quenlix& server, const std::string& message, int level)
{
	return CountLogged(server, level, [&message](const std::string& m) { return m == message; });
}
inline int CountLoggedContaining(Quenlix& server, const std::string& text, int level)
{
	return CountLogged(server, level, [&text](const std::string& m) { return m.find(text) != std::string::npos; });
}

// A line as a test compares it.
// Turns the ring of a test's own server on, every level on standard output
// too; call before the code under test logs.
inline void CaptureLog(Quenlix& server, size_t ringSize = 256)
{
	server.SetLogLevel(LL_DEBUG);
	server.SetLogRingSize(ringSize);
}

// Every line in the ring, oldest first.
inline std::vector<LogLine> LoggedLines(Quenlix& server)
{
	std::vector<LogLine> lines;
	for (const LogRingEntry& e : LoggedEntries(server))
		lines.push_back(LogLine{e.level, e.message});
	return lines;
}

// The lines a server logged after this object was made.
class LogCapture
{
public:
	explicit LogCapture(Quenlix& server) : server_(server), mark_(LastId(server)) {}

	std::vector<LogRingEntry> Lines() const
	{
		std::vector<LogRingEntry> out;
		for (const LogRingEntry& e : LoggedEntries(server_))
		{
			if (e.id > mark_)
				out.push_back(e);
		}
		return out;
	}
	// Lines that start with prefix, at the level (or kAnyLevel).
	int Count(const std::string& prefix, int level = kAnyLevel) const
	{
		int n = 0;
		for (const LogRingEntry& e : Lines())
		{
			if (e.message.compare(0, prefix.size(), prefix) == 0 && (level == kAnyLevel || e.level == level))
				++n;
		}
		return n;
	}
	bool Has(const std::string& message, int level) const
	{
		for (const LogRingEntry& e : Lines())
		{
			if (e.message == message && e.level == level)
				return true;
		}
		return false;
	}

private:
	static int64_t LastId(Quenlix& server)
	{
		int64_t last = -1;
		for (const LogRingEntry& e : server.GetLogRingEntries(static_cast<size_t>(-1)))
			last = std::max(last, e.id);
		return last;
	}
	Quenlix& server_;
	int64_t mark_;
};
}  // namespace test_support
