// How a test starts the Server program from a folder of its own, as a user
// or systemd would: in the console (--cmdline, then the options) or as a
// service (no arguments; the options as the lines of "args.txt" beside
// argv[0], which is "<folder>/Server", and NOTIFY_SOCKET set).
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

// The child's options: program the Server executable, its output in
// "<folder>/server.out", TMPDIR set to tmpDir, the notify socket
// "<folder>/notify.sock" for a service. A service's "args.txt" is written here.
inline ChildOptions ServerChildOptions(const std::string& program, const std::string& folder, bool service,
	const std::vector<std::string>& options, const std::string& tmpDir)
{
	ChildOptions child;
	child.program = program;
	child.outputFile = folder + "/server.out";
	child.setEnv = {{"TMPDIR", tmpDir}};
	if (service)
	{
		std::string text;
		for (const std::string& line : options)
			text += line + "\n";
		WriteFileText(folder + "/args.txt", text);
		child.argv = {folder + "/Server"};
		child.setEnv.push_back({"NOTIFY_SOCKET", folder + "/notify.sock"});
	}
	else
	{
		child.argv = {folder + "/Server", "--cmdline"};
		child.argv.insert(child.argv.end(), options.begin(), options.end());
		child.unsetEnv = {"NOTIFY_SOCKET"};
	}
	return child;
}
