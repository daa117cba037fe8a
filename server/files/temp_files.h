// Temporary files: "zqm" + tag + "-" + counter in hex + ".tmp". Each server
// object owns one TempFileNames, whose tag is made with it and whose counter
// rises under its own lock, so no two names it makes are equal. The tag is 16
// lower-case hex digits of 8 bytes: the low 32 bits of the time in seconds
// and 4 random bytes, so that nothing another local user reads from /proc
// tells the names ahead; one who sees a name and makes the next ones only
// moves the counter on.
//
// Before its first such file in the system's temporary folder (the one the
// start-up sweeps) the name maker takes the lock of its own lock file there,
// "zqm" + tag + ".lock", and holds it for its life (for the server object's
// life, which in the service is the process's). The kernel drops the lock
// when the process ends, however it ends, and in whatever pid namespace it
// runs: so a later start tells the files of a process that is gone (killed in
// the middle of an upload, say) from those of one that still runs, in a
// container sharing the folder too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/annotated_mutex.h"

class File;
class LogSink;
class RandomSource;

// Names a creation tries before it gives up: enough to pass over names that
// another local user made ahead of the counter.
const int kTempNameTries = 128;

// The temporary-file names of one server object. Every call is safe from any
// thread; the log and the random source must outlive it.
class TempFileNames
{
public:
	// Makes the tag from the time and the source's random bytes.
	TempFileNames(LogSink& log, RandomSource& random);
	// Lets go of the lock files' locks; the lock files stay, so that the next
	// sweep removes what this object's files left behind.
	~TempFileNames();
	TempFileNames(const TempFileNames&) = delete;
	TempFileNames& operator=(const TempFileNames&) = delete;

	// The tag of every name made here.
	const std::u16string& Tag() const { return tag_; }

	// Creates a new file in directory (empty: the system's temporary
	// directory) and opens it in file for reading and writing; the name is
	// stored in file also on failure. A name that exists already (made by
	// someone else) is passed over for the next counter value, up to
	// kTempNameTries names. With retry, another failure logs a warning with
	// the system's reason, creates the directory (none when it is empty) and
	// tries once more with the next counter value. On failure *why (when
	// given) holds the system's reason of the last failed step.
	bool Create(File& file, const std::u16string& directory, bool retry, std::string* why = nullptr);

	// Start-up: removes from folder (empty: the system's temporary directory)
	// every regular file named "zqm" + tag + "-" + hex counter + ".tmp" whose
	// owner is gone: its lock file "zqm" + tag + ".lock" is there and no one
	// holds its lock. That lock file goes too. Files whose lock is held, files
	// without a lock file (their owner is unknown), this object's own files
	// and any other name stay. Logs one line when it removed files; the
	// number of temporary files removed.
	int RemoveLeftovers(const std::string& folder = std::string());

private:
	// The next counter value in lower-case hex; in the system's temporary
	// folder (the one swept), once that folder's lock is held.
	std::u16string NextCounterHex(const std::u16string& folder, bool swept);

	LogSink& log_;
	const std::u16string tag_;
	wendro::Mutex mutex_;
	uint64_t counter_ GUARDED_BY(mutex_) = 0;
	// The folders whose lock file is held, by their path with "/", and the
	// descriptors that hold them.
	std::vector<std::pair<std::string, int>> lockedFolders_ GUARDED_BY(mutex_);
};

// A fresh tag: the time and 4 random bytes of the source.
std::string NewTempFileTag(RandomSource& random);
// The tag of 8 bytes (16 lower-case hex digits): the low 32 bits of seconds
// in little-endian order, then the 4 random bytes. Pure.
std::string TempFileTagOf(uint32_t seconds, const char random[4]);
