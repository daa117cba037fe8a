#include "gui/program_start.h"

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/child_watch.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"
#include "platform/process_info.h"
#include "platform/process_spawn.h"
#include "platform/standard_output.h"

namespace
{
	// pkexec's codes for a dismissed prompt and for rights that could not be
	// had (no agent, not authorised).
	constexpr int kElevationDismissed = 126;
	constexpr int kElevationRefused = 127;

	// Whether an elevation failed: the prompt dismissed, or no rights to be had.
	bool ElevationFailed(const platform::ChildEnd& end)
	{
		return end.exited && (end.code == kElevationDismissed || end.code == kElevationRefused);
	}

	// Starts argv through pkexec; when the elevation fails, shows englishText
	// (translated) in a box once pkexec has ended. False when pkexec could not
	// be started.
	bool SpawnElevatedWatched(const std::vector<std::string>& argv, const std::string& workingDir,
		const char* englishText)
	{
		const pid_t pid = platform::SpawnElevated(argv, workingDir);
		if (pid <= 0)
			return false;
		WatchChild(pid, [englishText](const platform::ChildEnd& end) {
			if (englishText != nullptr && ElevationFailed(end))
				ShowMessage(TranslateLabel(englishText), wxOK | wxICON_ERROR);
		});
		return true;
	}
}

void RunSelf(const std::string& arg, const std::string& extra)
{
	const std::string& exe = programPathUtf8;
	if (exe.empty())
		return;
	std::vector<std::string> argv = {exe, arg};
	if (!extra.empty())
		argv.push_back(extra);

	// Whoever may read the configuration password needs no elevation; the
	// password itself is not used here. The administrator has the rights
	// already, and pkexec would only ask a polkit agent that may not run.
	if (platform::RunningAsAdministrator())
	{
		LaunchProcess(argv, std::string());
		return;
	}
	if (!LoadBackendPassword(true).empty() && LaunchProcess(argv, std::string()) > 0)
		return;
	SpawnElevatedWatched(argv, std::string(), arg == "newserver" ? kNewServerNeedsRightsText : kWindowNeedsRightsText);
}

bool RunModeElevatedWithoutPassword(const std::string& mode)
{
	// Started through pkexec the rights were had once: asking again could
	// only loop.
	if (platform::RunningAsAdministrator() || platform::StartedThroughElevation() || !LoadBackendPassword(true).empty())
		return false;
	const pid_t pid = platform::SpawnElevated({programPathUtf8, mode}, std::string());
	platform::ChildEnd end;
	if (pid <= 0 || !platform::WaitForSpawnedChild(pid, &end) || ElevationFailed(end))
		ShowMessage(TranslateLabel(kWindowNeedsRightsText), wxOK | wxICON_ERROR);
	return true;
}

pid_t LaunchProcess(const std::vector<std::string>& argv, const std::string& workingDir)
{
	const pid_t pid = platform::SpawnProcess(argv, workingDir);
	if (pid > 0)
		WatchChild(pid, nullptr);
	return pid;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDir)
{
	std::vector<std::string> argv = {path};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	if (LaunchProcess(argv, workingDir) > 0)
		return true;
	if (platform::RunningAsAdministrator())
		return false;
	return SpawnElevatedWatched(argv, workingDir, nullptr);
}

void OpenInBrowser(const std::u16string& url)
{
	const auto noBrowser = [url] {
		ShowMessage(ToWxString(ReplacePlaceholder(TranslateText(kNoBrowserText), url)), wxOK | wxICON_ERROR);
	};
	const pid_t pid = platform::SpawnProcess({"xdg-open", WideToUtf8(url)}, std::string());
	if (pid <= 0)
	{
		noBrowser();
		return;
	}
	// xdg-open ends with the browser it found, or at once with its error code
	// when it found none that starts.
	WatchChild(pid, [noBrowser](const platform::ChildEnd& end) {
		if (!end.exited || end.code != 0)
			noBrowser();
	});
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
