// The poller's small state files in the user data directory and the version
// files in the current directory. Each holds one decimal integer in ASCII
// without a line end; a missing, empty or non-numeric file reads as 0.
// Nothing here reports a failure: a file that cannot be written stays as it
// was. Plain files, no toolkit; GUI thread (not synchronised).
#pragma once

#include <string>

// Names in the state directory.
extern const char kPassedTimeFile[];      // "passedtime.cfg"
extern const char kPassedTimeNewFile[];   // "passedtime_new.cfg"
extern const char kLastBackupFile[];      // "lastbackuptime.cfg"
extern const char kIncrIntervalFile[];    // "incr_updateintervall.cfg"

class StateFiles
{
public:
	// dir: the state directory in UTF-8, without a trailing "/".
	explicit StateFiles(std::string dir) : dir_(std::move(dir)) {}

	// dir + "/" + name.
	std::string Path(const char* name) const { return dir_ + "/" + name; }
	// Creates the directory (one level) when it does not exist.
	void EnsureDirectory() const;
	// The file's content.
	std::string Read(const char* name) const;
	// The file's leading decimal number (atoi).
	int ReadNumber(const char* name) const;
	// Replaces the file's content.
	void Write(const char* name, const std::string& content) const;

private:
	std::string dir_;
};

// The counters as the first poll of a run loads them (again on later polls
// while passedTime stays 0): passedTime = "passedtime.cfg" + "passedtime_new.cfg",
// written back to "passedtime.cfg"; lastBackupCounter from "lastbackuptime.cfg"
// (0 gives -300000); incrInterval from "incr_updateintervall.cfg" when that
// has a content, else unchanged.
void LoadCounters(const StateFiles& files, int* passedTime, int* lastBackupCounter, int* incrInterval);

// True when the leading number of "version.txt" is greater than that of
// "curr_version.txt" (both relative to the current directory; missing or
// empty counts as 0).
bool NewerVersionAvailable();
