// The crash guard around the start-up and around every thread started through
// IServer::StartThread: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) or an exception that leaves the guarded body writes a crash dump
// into "<temporary directory>Palvenorix/" and logs
//   Fatal exception (APPLICATION CRASHED). Crash dump written to "<path>"
// at level 2, or, when the folder or the file was refused or could not be made,
//   Fatal exception (APPLICATION CRASHED). No crash dump written: <what happened>
// A crashed thread then ends the process; a crashed start-up makes
// RunStartupGuarded log which library's LoadActions crashed, if one did,
//   The start-up crashed in LoadActions of "<path>". Stopping server with exit code 101: ...
// and return 101, which its callers turn into the end of the process (exit
// code 101, never a ready report, no UnloadActions). An exception thrown out
// of a LoadActions is no crash: the plug-in table counts it as that library's
// failed load.
//
// The dump folder is taken from the temporary directory on the first guard of
// the process.
#pragma once

class IThread;
class Logger;
class PluginTable;

const int kCrashedStartupResult = 101;

// The logger the guard's lines go to (null: standard output alone) and the
// plug-in table whose abandoned library lock levels a crashed start-up
// releases (null: none). The composition root sets them with the process's
// server object. Any thread; a guard that is running sees either.
void SetCrashGuardPieces(Logger* logger, PluginTable* plugins);

// Runs body(argc, argv) guarded: its result, or 101 after a crash. Nothing of
// the body's stack is cleaned up after a fatal signal (locks it held stay
// held), as after any crash; only the levels of the plug-in library lock are
// released and the loads that did not finish forgotten.
int RunStartupGuarded(int (*body)(int, char**), int argc, char** argv);

// The function of every thread IServer::StartThread starts: IThread::Run
// guarded. A crash ends the process after the dump.
void RunThreadGuarded(IThread* thread);

// "v1.4.8": the version the dump names carry.
extern const char kCrashDumpVersion[];
