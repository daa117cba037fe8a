#include "gui/backend_connection.h"

#include <cstdint>
#include <exception>

#include <wx/app.h>
#include <wx/socket.h>

#include "gui/program_dir.h"
#include "gui/core/tray_helpers.h"
#include "platform/standard_output.h"

bool exchangeBusy = false;
bool lastExchangeFailed = false;

namespace
{
	const int64_t kWaitMilliseconds = 500;
	const size_t kReadPiece = 1024;

	// Filled by the first non-empty read of each file, then never read again.
	std::string passwordCache;        // "pw.txt"
	std::string changePasswordCache;  // "pw_change.txt"

	// Lets the toolkit handle pending events once; nothing while a yield is
	// already running (a handler inside it may be exchanging too).
	void YieldOnce()
	{
		// The console base: the tray program's wxApp and a test's wxAppConsole alike.
		wxAppConsole* app = wxAppConsole::GetInstance();
		if (app != nullptr)
			app->Yield(true);
	}

	// One try: true once ready(ms), a socket wait of at most ms real
	// milliseconds, reports the socket ready; false when kWaitMilliseconds
	// have passed on the clock without that. What is there already is taken
	// before the clock is asked for a wait, so that the clock sees only the
	// waits that had to wait.
	template <typename Ready>
	bool WaitOneTry(platform::Clock& clock, Ready ready)
	{
		if (ready(0))
			return true;
		const int64_t due = clock.NowMs() + kWaitMilliseconds;
		for (;;)
		{
			const int64_t left = due - clock.NowMs();
			if (left <= 0)
				return false;
			if (ready(static_cast<long>(clock.RealWaitMs(left))))
				return true;
		}
	}

	// True once the socket is readable (data, or the peer closed); false after
	// `tries` waits without data, or when the socket reports an error after one.
	bool WaitForData(wxSocketClient& socket, unsigned tries, platform::Clock& clock)
	{
		for (unsigned i = 0; i < tries; ++i)
		{
			if (WaitOneTry(clock, [&](long ms) { return socket.WaitForRead(0, ms); }))
				return true;
			YieldOnce();
			if (socket.Error())
				return false;
		}
		return false;
	}

	// The exchange itself; false on any failure. The socket closes with the scope.
	bool RunExchange(const std::string& command, const std::string& params, bool change, unsigned tries,
		platform::Clock& clock, std::string& reply)
	{
		const std::string password = LoadBackendPassword(change);

		// Blocking waits: the event loop runs only in our own yields.
		wxSocketClient socket(wxSOCKET_BLOCK);
		wxIPV4address address;
		address.Hostname("127.0.0.1");
		address.Service(kBackendPort);
		// A refusal on the spot is a completed (failed) connect: nothing to wait for.
		if (!socket.Connect(address, false) && socket.LastError() == wxSOCKET_WOULDBLOCK)
		{
			for (unsigned i = 0; i < tries; ++i)
			{
				if (WaitOneTry(clock, [&](long ms) { return socket.WaitOnConnect(0, ms); }))
					break;
				YieldOnce();
			}
		}
		if (!socket.IsConnected())
			return false;

		// A short or failed write shows itself as a missing reply.
		const std::string frame = BuildRequestFrame(command, password, params);
		socket.Write(frame.data(), static_cast<wxUint32>(frame.size()));

		std::string buffer;
		char piece[kReadPiece];
		for (;;)
		{
			if (!WaitForData(socket, tries, clock))
				return false;
			socket.Read(piece, sizeof piece);
			const wxUint32 got = socket.LastCount();
			// A read of 0 bytes is the backend closing before the reply was whole.
			if (got == 0 || socket.Error())
				return false;
			buffer.append(piece, got);
			if (ReplyFrameComplete(buffer, &reply))
				return true;
		}
	}
}

std::string ProgramDirFile(const std::string& name)
{
	return programDirUtf8 + name;
}

std::vector<std::string> BackendPasswordCandidates(const std::string& fileName)
{
	return {
		ProgramDirFile(fileName),
		fileName,
		"/usr/local/var/wendro/" + fileName,
		"/var/wendro/" + fileName,
		"/var/lib/wendro/" + fileName,
		"/usr/var/tessovar/" + fileName,
	};
}

void ForgetBackendPasswords()
{
	passwordCache.clear();
	changePasswordCache.clear();
}

std::string LoadBackendPassword(bool change)
{
	const std::string fileName = change ? "pw_change.txt" : "pw.txt";
	std::string& cache = change ? changePasswordCache : passwordCache;
	if (!cache.empty())
		return cache;

	const std::vector<std::string> candidates = BackendPasswordCandidates(fileName);
	std::string password;
	std::string found;
	for (const std::string& candidate : candidates)
	{
		if (FileExists(candidate))
		{
			// The first file that exists ends the search, also an empty one.
			password = tray::ReadWholeFile(candidate);
			found = candidate;
			break;
		}
	}
	if (password.empty())
	{
		// Where to put the file, or which one to fill.
		std::string where;
		if (!found.empty())
			where = found + " is empty.";
		else
		{
			where = fileName + " is in none of:";
			for (const std::string& candidate : candidates)
				where += " " + candidate;
		}
		platform::WriteStandardOutput("Could not load password file! " + where + "\n");
		return std::string();
	}
	cache = password;
	return password;
}

std::string ExchangeCommand(const std::string& command, const std::string& params, bool change, unsigned tries,
	platform::Clock& clock)
{
	exchangeBusy = true;
	lastExchangeFailed = false;
	std::string reply;
	bool ok = false;
	try
	{
		ok = RunExchange(command, params, change, tries, clock, reply);
	}
	catch (const std::exception&)
	{
		// Out of memory for a reply whose length field announced gigabytes.
	}
	exchangeBusy = false;
	if (!ok)
	{
		lastExchangeFailed = true;
		reply.clear();
	}
	return reply;
}
