// Starting programs from the tray: this program again with a mode argument,
// the updater, and plain or elevated starts. Started programs run on their
// own; the tray waits for none of them, and each is reaped the moment it ends
// (gui/child_watch.h). Only a window mode that elevates itself waits, having
// nothing else to do. GUI thread only. The one message shown here is the box
// of an elevation that failed.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Texts of the box shown when pkexec ends with 126 (prompt dismissed) or 127
// (no rights: no agent, not authorised) for RunSelf's elevated start: the
// newserver mode's, every window mode's. English; translated when shown.
constexpr const char* kWindowNeedsRightsText =
	"This window needs administrator rights and could not get them.";
constexpr const char* kNewServerNeedsRightsText =
	"Adding the new server needs administrator rights and could not get them.";

// Starts this program again with the arguments arg and, when not empty, extra:
// plainly when the configuration password ("pw_change.txt") can be read, else
// (or when the plain start fails) elevated through pkexec; run as the
// administrator, always plainly (never through pkexec). When the elevation
// fails, a box (caption "Wendro") says so once pkexec has ended; the tray goes
// on. Nothing happens when the executable's path cannot be had.
void RunSelf(const std::string& arg, const std::string& extra);

// A window mode (settings, paths, logs, setupWizard) cannot work without the
// configuration password: every change it makes is sent with it. Started by
// a user who cannot read "pw_change.txt" (not as the administrator, and not
// through pkexec already), the mode starts this program again through pkexec
// with the same mode, as the tray's menu does, waits until that start has
// ended (pkexec serves no parent that has gone), and shows the box of
// kWindowNeedsRightsText when the rights could not be had (pkexec ending
// with 126 or 127, or no pkexec to run). True when it went this way: the
// caller opens no window of its own. Before the toolkit's event loop runs.
bool RunModeElevatedWithoutPassword(const std::string& mode);

// One plain start of argv (argv[0] is the program) in workingDir ("" keeps
// ours). The child's process id, or -1 when the start failed.
pid_t LaunchProcess(const std::vector<std::string>& argv, const std::string& workingDir);

// A plain start of path with arguments, else (not as the administrator) an
// elevated one. True when one of them could be started.
bool StartProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDir);

// Starts "WendroUpdate" from the executable's directory (result not used).
// When the updater is not there, writes "Updater not found: <path>" to
// standard output and starts nothing.
void StartUpdater();

// Opens url in the user's default browser (xdg-open). When no browser could be
// started (xdg-open missing, or ending with an error) a box (caption
// "Wendro") says so with the address, once xdg-open has ended.
constexpr const char* kNoBrowserText = "No web browser could be started. The address of the web interface is _1_";
void OpenInBrowser(const std::u16string& url);

// The updater's path: the executable's directory + "/WendroUpdate".
std::string UpdaterPath();
