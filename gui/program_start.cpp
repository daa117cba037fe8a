#include "gui/program_start.h"

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/program_dir.h"
#include "platform/process_spawn.h"
#include "platform/standard_output.h"

void RunSelf(const std::string& arg, const std::string& extra)
{
	const std::string& exe = programPathUtf8;
	if (exe.empty())
		return;
	std::vector<std::string> argv = {exe, arg};
	if (!extra.empty())
		argv.push_back(extra);

	// Whoever may read the configuration password needs no elevation; the
	// password itself is not used here.
	if (!LoadBackendPassword(true).empty() && LaunchProcess(argv, std::string()) > 0)
		return;
	platform::SpawnElevated(argv, std::string());
}

pid_t LaunchProcess(const std::vector<std::string>& argv, const std::string& workingDir)
{
	return platform::SpawnProcess(argv, workingDir);
}

bool StartProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDir)
{
	std::vector<std::string> argv = {path};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	if (LaunchProcess(argv, workingDir) > 0)
		return true;
	return platform::SpawnElevated(argv, workingDir);
}

std::string UpdaterPath()
{
	return programDirUtf8 + "WendroUpdate";
}

void StartUpdater()
{
	// Without the updater an elevated start would ask for an administrator
	// password for a program that is not there.
	const std::string updater = UpdaterPath();
	if (FileExists(updater))
		StartProgram(updater, std::vector<std::string>(), std::string());
	else
		platform::WriteStandardOutput("Updater not found: " + updater + "\n");
}
