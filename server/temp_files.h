// Temporary files: "zqm" + tag + "-" + counter in hex + ".tmp", the tag made
// once per process, the counter raised under its own lock, so no two names of
// a process are equal. The tag is 16 lower-case hex digits: the process id (8)
// and the low 32 bits of the process's start time in clock ticks since boot
// (8), so a later start can tell the files of a process that is gone (killed
// in the middle of an upload, say) from those of one that still runs, also
// when its pid was reused.
#pragma once

#include <cstdint>
#include <string>

class File;
class IServer;

// Start-up, before any temporary file is made: the counter lock and the tag.
// Later calls do nothing; CreateUniqueTempFile makes them itself when the
// start-up did not (tests).
void InitTempFileTag(IServer& server);
// The tag (empty before InitTempFileTag).
std::u16string TempFileTag();

// Creates a new file in directory (empty: the system's temporary directory)
// and opens it in file for reading and writing; the name is stored in file
// also on failure. With retry, a failure logs a warning with the system's
// reason, creates the directory (none when it is empty) and tries once more
// with the next counter value. On failure *why (when given) holds the
// system's reason of the last failed step. Any thread.
bool CreateUniqueTempFile(IServer& server, File& file, const std::u16string& directory, bool retry,
	std::string* why = nullptr);

// The tag of the process pid started at startTicks. Pure.
std::string TempFileTagOf(uint32_t pid, uint64_t startTicks);

// Start-up: removes from folder (empty: the system's temporary directory)
// every regular file named "zqm" + tag + "-" + hex counter + ".tmp" whose tag
// names a process that no longer runs (no process of that id, or one started
// at another time). Files of a running process, of an unknown one and any
// other name stay. Logs one line when it removed files; the number removed.
int RemoveLeftoverTempFiles(IServer& server, const std::string& folder = std::string());
