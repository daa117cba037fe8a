/*
 * Starts programs with posix_spawn and keeps each started child in one of two lists, so that it is
 * reaped. A new child joins startedChildren. ReapSpawnedChildren polls that list without waiting,
 * and WaitForSpawnedChild blocks on it. WatchSpawnedChild moves a child to watchedChildren in
 * exchange for a pidfd, and then CollectWatchedChild reaps it. CloseChildWatch returns a child not
 * yet reaped to the first list.
 */
#include "platform/process_spawn.h"

#include <errno.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace platform
{
	namespace
	{
		std::vector<pid_t> startedChildren;  // reaped by ReapSpawnedChildren
		std::vector<pid_t> watchedChildren;  // taken by WatchSpawnedChild, not collected yet
	}

	pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& workingDir)
	{
		// Each start first reaps ended children, so zombies do not pile up even when nothing else
		// calls ReapSpawnedChildren.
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
		// A name without "/" is searched on PATH by posix_spawnp; "./tool" or "/bin/ls" are used
		// as given.
		const bool searchPath = argv[0].find('/') == std::string::npos;
		const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
		                          : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (rc != 0)
			return -1;
		startedChildren.push_back(pid);
		return pid;
	}

	pid_t SpawnElevated(const std::vector<std::string>& argv, const std::string& workingDir)
	{
		std::vector<std::string> elevated;
		elevated.push_back("pkexec");
		elevated.insert(elevated.end(), argv.begin(), argv.end());
		return SpawnProcess(elevated, workingDir);
	}

	void ReapSpawnedChildren()
	{
		startedChildren.erase(std::remove_if(startedChildren.begin(), startedChildren.end(),
			[](pid_t pid) {
				int status = 0;
				const pid_t r = waitpid(pid, &status, WNOHANG);
				// A child that can no longer be waited for (ECHILD) is dropped from the list as
				// well.
				return r == pid || (r < 0 && errno == ECHILD);
			}), startedChildren.end());
	}

	int WatchSpawnedChild(pid_t pid)
	{
		auto it = std::find(startedChildren.begin(), startedChildren.end(), pid);
		if (it == startedChildren.end())
			return -1;
		// A process descriptor: readable once the process has ended, and it
		// names this very process even when its id is reused later.
		const long fd = syscall(SYS_pidfd_open, pid, 0);
		if (fd < 0)
			return -1;
		// The child moves only after pidfd_open succeeded, so on failure it stays with
		// ReapSpawnedChildren.
		startedChildren.erase(it);
		watchedChildren.push_back(pid);
		return static_cast<int>(fd);
	}

	namespace
	{
		// How the child that waitpid gave as r (with status) ended.
		ChildEnd EndOf(pid_t pid, pid_t r, int status)
		{
			ChildEnd end;
			// When waitpid failed (r is -1), neither branch runs, and the defaults stand: not
			// exited, code -1, no signal.
			if (r == pid && WIFEXITED(status))
			{
				end.exited = true;
				end.code = WEXITSTATUS(status);
			}
			else if (r == pid && WIFSIGNALED(status))
			{
				end.signal = WTERMSIG(status);
			}
			return end;
		}
	}

	bool WaitForSpawnedChild(pid_t pid, ChildEnd* end)
	{
		auto it = std::find(startedChildren.begin(), startedChildren.end(), pid);
		if (it == startedChildren.end())
			return false;
		// Removed before waiting: the blocking waitpid below either reaps the child or fails, and
		// either way it must not be polled again.
		startedChildren.erase(it);
		int status = 0;
		pid_t r;
		do
			r = waitpid(pid, &status, 0);
		while (r < 0 && errno == EINTR);
		*end = EndOf(pid, r, status);
		return true;
	}

	bool CollectWatchedChild(pid_t pid, ChildEnd* end)
	{
		int status = 0;
		pid_t r;
		do
			r = waitpid(pid, &status, WNOHANG);
		while (r < 0 && errno == EINTR);
		// 0 means the child still runs. A failure other than EINTR counts as ended, with EndOf's
		// defaults.
		if (r == 0)
			return false;
		watchedChildren.erase(std::remove(watchedChildren.begin(), watchedChildren.end(), pid), watchedChildren.end());
		*end = EndOf(pid, r, status);
		return true;
	}

	void CloseChildWatch(pid_t pid, int descriptor)
	{
		if (descriptor >= 0)
			::close(descriptor);
		auto it = std::find(watchedChildren.begin(), watchedChildren.end(), pid);
		if (it == watchedChildren.end())
			return;
		watchedChildren.erase(it);
		// Goes back to startedChildren so that a later ReapSpawnedChildren reaps it.
		// CollectWatchedChild already took a reaped child out of watchedChildren, so that child
		// returns early above.
		startedChildren.push_back(pid);
	}
}
