#include "platform/process_spawn.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace platform
{
	namespace
	{
		std::vector<pid_t> startedChildren;  // reaped by ReapSpawnedChildren
	}

	pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& workingDir)
	{
		ReapSpawnedChildren();
		if (argv.empty() || argv[0].empty())
			return -1;
		std::vector<char*> args;
		for (const std::string& a : argv)
			args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		if (posix_spawn_file_actions_init(&actions) != 0)
			return -1;
		if (!workingDir.empty() && posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str()) != 0)
		{
			posix_spawn_file_actions_destroy(&actions);
			return -1;
		}
		pid_t pid = -1;
		const bool searchPath = argv[0].find('/') == std::string::npos;
		const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
		                          : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (rc != 0)
			return -1;
		startedChildren.push_back(pid);
		return pid;
	}

	bool SpawnElevated(const std::vector<std::string>& argv, const std::string& workingDir)
	{
		std::vector<std::string> elevated;
		elevated.push_back("pkexec");
		elevated.insert(elevated.end(), argv.begin(), argv.end());
		return SpawnProcess(elevated, workingDir) > 0;
	}

	void ReapSpawnedChildren()
	{
		startedChildren.erase(std::remove_if(startedChildren.begin(), startedChildren.end(),
			[](pid_t pid) {
				int status = 0;
				const pid_t r = waitpid(pid, &status, WNOHANG);
				return r == pid || (r < 0 && errno == ECHILD);
			}), startedChildren.end());
	}
}
