// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on guarded threads:
// the Linux form of a structured-exception filter around a body of code.
#pragma once

#include "platform/crash_dump.h"

namespace platform
{
	// Runs on the crashing thread inside the signal handler, on an alternate
	// stack: it must use async-signal-safe calls only.
	using FatalSignalCallback = void (*)(const CrashReport& report);

	// Installs the handlers for the five signals once per process; a later call
	// only replaces the callback. Safe from any thread.
	void InstallFatalSignalHandlers(FatalSignalCallback callback);

	enum class CrashAction
	{
		ReturnToGuard,  // RunGuarded returns true; the body's frames are abandoned, no destructors run
		EndProcess      // after the callback the signal's default action ends the process
	};

	// Runs body(arg) with the calling thread guarded: a fatal signal raised on
	// this thread while the body runs calls the callback once, then does what
	// action says. Returns false when the body returned. A fatal signal on an
	// unguarded thread (or inside the callback) takes its default action.
	bool RunGuarded(void (*body)(void*), void* arg, CrashAction action);

	// Ends the process as an unhandled failure does: SIGABRT with its default action.
	[[noreturn]] void EndProcessAfterCrash();
}
