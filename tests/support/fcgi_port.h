// The host's FastCGI port in the test process, on a free port of 127.0.0.1,
// with its accept thread. Never torn down: the listener's threads run until
// the process ends. Header only: the suites that use it link the host
// library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/clock.h"
#include "server/actions/action_output.h"
#include "server/quenlix.h"
#include "server/web/fastcgi/fcgi_listener.h"
#include "server/web/fastcgi/fcgi_memory_budget.h"

namespace test_support
{
struct FcgiPort
{
	// Opens the port with `workers` workers for the server, which the caller
	// has installed as the global one and given its actions, and starts
	// accepting. Its time-outs run on the clock, which must live as long as
	// the process.
	FcgiPort(Quenlix& host, int workers, platform::Clock& clock)
		: server(&host), listener(MakeListener(host, workers, clock))
	{
		CFCGIListener* accepting = listener;
		std::thread([accepting] {
			for (;;)
				accepting->AcceptClient(50);
		}).detach();
	}
	FcgiPort(const FcgiPort&) = delete;
	FcgiPort& operator=(const FcgiPort&) = delete;

	uint16_t Port() const { return listener->Port(); }

	// Client connections the listener holds now. Any thread.
	size_t TotalClients() const { return listener->ClientCount(); }
	// Waits up to timeoutMs until the port holds exactly n clients.
	bool WaitForClients(size_t n, int timeoutMs) const
	{
		for (int waited = 0; waited < timeoutMs; waited += 5)
		{
			if (TotalClients() == n)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return TotalClients() == n;
	}

	Quenlix* const server;
	CFCGIListener* const listener;  // never deleted, see above

private:
	static CFCGIListener* MakeListener(Quenlix& host, int workers, platform::Clock& clock)
	{
		// The heap as Server's start-up sets it, so that memory figures match.
		MapLargeBodyBlocksOnTheirOwn();
		return new CFCGIListener(host, host.actions(), host.threads(), workers, 0, clock);
	}
};
}  // namespace test_support
