// Server: the service host. Console mode with a first argument "--cmdline",
// "cmdline" or "pgo"; otherwise the service "Drovanthel".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/string_util_server.h"
#include "platform/process_paths.h"
#include "platform/standard_output.h"
#include "server/service_mode.h"
#include "server/startup.h"

int main(int argc, char** argv)
{
	const std::string program = argc > 0 ? argv[0] : "";
	platform::SetCurrentDirectory(DirectoryOfPath(program, "/\\"));

	const std::string first = argc >= 2 ? argv[1] : "";
	if (first == "--cmdline")
	{
		SetStoredArguments(std::vector<std::string>(argv, argv + argc));
	}
	else
	{
		std::vector<std::string> args = ArgumentsFromFileText(program, ReadWholeFile("args.txt"));
		for (size_t i = 1; i < args.size(); ++i)
			platform::WriteStandardOutput(args[i] + "\n");
		SetStoredArguments(args);
	}

	int result = 0;
	if (first == "pgo" || first == "cmdline" || first == "--cmdline")
		result = RunConsole();
	else
		result = RunServiceMode();

	// Threads started through IServer are detached and may still run: end
	// without running static destructors under them.
	std::fflush(nullptr);
	std::_Exit(result);
}
