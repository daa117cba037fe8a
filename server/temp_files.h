// Temporary files: "zqm" + tag + "-" + counter in hex + ".tmp", the tag made
// once per process (16 hex digits: start time and random bytes), the counter
// raised under its own lock, so no two names of a process are equal.
#pragma once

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
// also on failure. With retry, a failure logs a warning, creates the directory
// and tries once more with the next counter value. Any thread.
bool CreateUniqueTempFile(IServer& server, File& file, const std::u16string& directory, bool retry);
