#include "tests/support/run_command.h"


#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"

CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutMs,
	const std::vector<std::pair<std::string, std::string>>& env)
{
	CommandResult result;
	if (argv.empty())
		return result;
	// One folder per command, gone when it returns: a suite that ends with
	// _Exit runs no static destructor that would remove a shared one.
	TempFolder outputs;
	ChildOptions options;
	options.program = XSession::FindProgram(argv[0]);
	options.argv = argv;
	options.setEnv = env;
	options.outputFile = outputs.File("run.out");
	ChildProcess child;
	if (options.program.empty() || !child.Start(options))
	{
		result.output = "cannot start " + argv[0];
		return result;
	}
	ChildExit exit;
	result.ended = child.WaitForExit(timeoutMs, &exit);
	if (result.ended && exit.exited)
		result.exitCode = exit.code;
	child.Kill();
	result.output = ReadFileText(options.outputFile);
	return result;
}
