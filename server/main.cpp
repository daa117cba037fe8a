// Server: the service host. Console mode with a first argument "--cmdline",
// "cmdline" or "pgo"; otherwise the service "Drovanthel". A lone "--version"
// or "--help" (also after "--cmdline") prints its text and ends with 0.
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
	// "--version" and "--help" (or "-h") alone, also after "--cmdline": print
	// their text and end, before a mode is chosen or anything is started.
	std::vector<std::string> own(argv, argv + argc);
	if (first == "--cmdline" && own.size() == 3)
		own.erase(own.begin() + 1);
	if (PrintLoneInfoText(own))
	{
		std::fflush(nullptr);
		return 0;
	}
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
