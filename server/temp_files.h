// Temporary files: "zqm" + tag + "-" + counter in hex + ".tmp", the tag made
// once per process, the counter raised under its own lock, so no two names of
// a process are equal. The tag is 16 lower-case hex digits of 8 bytes: the low
// 32 bits of the start's time in seconds and 4 random bytes, so that nothing
// another local user reads from /proc tells the names ahead; one who sees a
// name and makes the next ones only moves the counter on.
//
// Before its first such file in the system's temporary folder (the one the
// start-up sweeps) a process takes the lock of its own lock file there,
// "zqm" + tag + ".lock", and holds it for its life.
// The kernel drops the lock when the process ends, however it ends, and in
// whatever pid namespace it runs: so a later start tells the files of a
// process that is gone (killed in the middle of an upload, say) from those of
// one that still runs, in a container sharing the folder too.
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

// Names a creation tries before it gives up: enough to pass over names that
// another local user made ahead of the counter.
const int kTempNameTries = 128;

// Creates a new file in directory (empty: the system's temporary directory)
// and opens it in file for reading and writing; the name is stored in file
// also on failure. A name that exists already (made by someone else) is
// passed over for the next counter value, up to kTempNameTries names. With
// retry, another failure logs a warning with the system's reason, creates the
// directory (none when it is empty) and tries once more with the next counter
// value. On failure *why (when given) holds the system's reason of the last
// failed step. Any thread.
bool CreateUniqueTempFile(IServer& server, File& file, const std::u16string& directory, bool retry,
	std::string* why = nullptr);

// A fresh tag: the server's time and 4 of its random bytes. InitTempFileTag
// keeps the first one made.
std::string NewTempFileTag(IServer& server);
// The tag of 8 bytes (16 lower-case hex digits): the low 32 bits of seconds
// in little-endian order, then the 4 random bytes. Pure.
std::string TempFileTagOf(uint32_t seconds, const char random[4]);

// Start-up: removes from folder (empty: the system's temporary directory)
// every regular file named "zqm" + tag + "-" + hex counter + ".tmp" whose
// owner is gone: its lock file "zqm" + tag + ".lock" is there and no process
// holds its lock. That lock file goes too. Files whose lock is held, files
// without a lock file (their owner is unknown) and any other name stay. Logs
// one line when it removed files; the number of temporary files removed.
int RemoveLeftoverTempFiles(IServer& server, const std::string& folder = std::string());
