/*
 * Starts a server child on a loopback port picked free and stops it with SIGTERM before SIGKILL.
 * StartOnFreePort polls each child every 10 ms until it ends, answers on its port, or 10 s pass. A
 * child that stays silent is stopped through StopService, and a new port and process are tried,
 * five times in all.
 */
#include "tests/support/service_process.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/support/nginx_instance.h"

bool StartOnFreePort(const std::string& name, const std::function<ChildOptions(uint16_t port)>& prepare,
	const std::function<std::string()>& log, std::unique_ptr<ChildProcess>* process, uint16_t* port,
	std::string* error)
{
	*port = 0;
	// A port picked free may be taken before the server binds it: try a few.
	for (int attempt = 0; attempt < 5; ++attempt)
	{
		const uint16_t candidate = FreeLoopbackPort();
		const ChildOptions child = prepare(candidate);
		process->reset(new ChildProcess);
		if (!(*process)->Start(child))
		{
			*error = "cannot start " + child.program;
			return false;
		}
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < deadline)
		{
			ChildExit exit;
			// A zero wait only looks: a child that has already ended breaks out at once, so the
			// next attempt uses a fresh port.
			if ((*process)->WaitForExit(0, &exit))
			{
				*error = name + " ended at start: " + log();
				break;
			}
			if (LoopbackPortAnswers(candidate))
			{
				*port = candidate;
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		if ((*process)->Running())
		{
			StopService(process->get());
			*error = name + " did not answer: " + log();
		}
	}
	return false;
}

void StopService(ChildProcess* process)
{
	if (process == nullptr || !process->Running())
		return;
	process->Signal(SIGTERM);
	ChildExit exit;
	if (!process->WaitForExit(5000, &exit))
		process->Kill();
}
