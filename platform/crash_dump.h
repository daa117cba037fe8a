// Crash-dump files: our own text format, written with async-signal-safe calls
// only, so the writer runs inside a fatal-signal handler as well as after a
// caught exception.
//
// A dump holds: the dump's own path, version, process and thread number, local
// time, the cause (signal with code and faulting address, or the exception's
// type and text), the registers of the faulting context, a backtrace and
// /proc/self/maps.
//
// The folder lies under the temporary directory, which every local user can
// write to, while the service usually runs as root. So the folder is created
// with mode 0700 and used only when it is a real directory (not a link) owned
// by the running user and writable by nobody else, and the file is opened
// without following links and refused when it has other names (hard links).
#pragma once

#include <cstddef>
#include <string>

namespace platform
{
	struct CrashReport
	{
		int signal_number = 0;                  // 0: a C++ exception
		int signal_code = 0;
		const void* fault_address = nullptr;
		const void* machine_context = nullptr;  // ucontext_t* of the handler, or null
		const char* exception_type = nullptr;   // mangled type name, or null
		const char* exception_text = nullptr;   // what(), or null
	};

	enum class DumpResult
	{
		Written,
		FolderRefused,   // the folder cannot be made, or is not fit (a link, not ours, open to others)
		FileNotCreated,  // the file refused (a link, other names) or not creatable
		WriteFailed      // created, but a write failed
	};

	// Fixes the folder (a path without trailing "/") and the version tag of
	// later dumps, and loads what the backtrace needs. Not signal-safe: call
	// before crashes can happen (again after the folder should change).
	void PrepareCrashDumps(const std::string& folder, const char* version);

	// folder + "/" + version + "-YYYYMMDD-HHMMSS-PID-TID.dmp" for the local time
	// now and the calling thread, cut to size - 1 bytes and always terminated.
	// Async-signal-safe.
	void CrashDumpPath(char* path, size_t size);

	// Creates the folder when missing, then creates (or overwrites) the file
	// named by the last component of path in it and writes the dump.
	// *error_number gets the errno of the failed call, 0 when a check refused.
	// Async-signal-safe.
	DumpResult WriteCrashDump(const char* path, const CrashReport& report, int* error_number);

	// Kernel thread number of the calling thread (as in the dump's name).
	long CurrentThreadNumber();
}
