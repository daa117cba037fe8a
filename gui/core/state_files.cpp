/*
 * Reads and writes the poller's one-number state files under a StateFiles directory and compares
 * the two version files in the current directory. LoadCounters turns the stored files into the
 * poller's counters, merging the two passed-time files and writing their sum back.
 */
#include "gui/core/state_files.h"

#include "common/string_util.h"
#include "gui/core/tray_helpers.h"
#include "platform/file_io.h"

const char kPassedTimeFile[] = "passedtime.cfg";
const char kPassedTimeNewFile[] = "passedtime_new.cfg";
const char kLastBackupFile[] = "lastbackuptime.cfg";
const char kIncrIntervalFile[] = "incr_updateintervall.cfg";

namespace
{
	// Taken as the last-backup counter when lastbackuptime.cfg reads as 0.
	const int kNoBackupYet = -300000;
}

void StateFiles::EnsureDirectory() const
{
	// Fails harmlessly when the directory is there already.
	platform::MakeDirectory(dir_);
}

std::string StateFiles::Read(const char* name) const
{
	return tray::ReadWholeFile(Path(name));
}

int StateFiles::ReadNumber(const char* name) const
{
	return StringToInt(Read(name));
}

void StateFiles::Write(const char* name, const std::string& content) const
{
	WriteWholeFile(content, Path(name));
}

void LoadCounters(const StateFiles& files, int* passedTime, int* lastBackupCounter, int* incrInterval)
{
	*passedTime = files.ReadNumber(kPassedTimeFile) + files.ReadNumber(kPassedTimeNewFile);
	// After this passedtime.cfg holds the sum; passedtime_new.cfg is left as it was.
	files.Write(kPassedTimeFile, IntToString(*passedTime));
	*lastBackupCounter = files.ReadNumber(kLastBackupFile);
	if (*lastBackupCounter == 0)
		*lastBackupCounter = kNoBackupYet;
	const std::string interval = files.Read(kIncrIntervalFile);
	// An empty or missing file keeps the caller's value, while a file reading "0" sets 0.
	if (!interval.empty())
		*incrInterval = StringToInt(interval);
}

bool NewerVersionAvailable()
{
	std::string available = tray::ReadWholeFile("version.txt");
	std::string installed = tray::ReadWholeFile("curr_version.txt");
	if (available.empty())
		available = "0";
	if (installed.empty())
		installed = "0";
	return StringToInt(available) > StringToInt(installed);
}
