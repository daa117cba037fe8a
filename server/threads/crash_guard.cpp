/*
 * Wraps the start-up function and thread bodies so that a fatal signal or an escaping exception
 * writes a crash dump and logs it. PrepareGuard sets up the dump folder and the signal handlers
 * once; the signal path and the exception path both end in WriteCrashDump, which builds its lines
 * in fixed buffers. The logger and plug-in table arrive through SetCrashGuardPieces in atomics,
 * read by guards and handlers without a lock.
 */
#include "server/threads/crash_guard.h"

#include <atomic>
#include <cxxabi.h>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/string_util.h"
#include "server/interface/IThread.h"
#include "server/logging/logger.h"
#include "platform/crash_dump.h"
#include "platform/fatal_signals.h"
#include "platform/signal_safe_text.h"
#include "platform/standard_output.h"
#include "platform/temp_dir.h"
#include "server/plugins/plugin_table.h"

const char kCrashDumpVersion[] = "v1.4.8";

namespace
{
	const char kFatalLine[] = "Fatal exception (APPLICATION CRASHED). Crash dump written to \"";
	const char kWriteFailedLine[] = "Writing minidump failed: Last error=";
	const char kNoDumpLine[] = "Fatal exception (APPLICATION CRASHED). No crash dump written: ";

	std::once_flag g_prepared;
	// Atomic, so that SetCrashGuardPieces on one thread and a guard or signal handler on another
	// need no lock to store and read them.
	std::atomic<Logger*> g_logger{nullptr};
	std::atomic<PluginTable*> g_plugins{nullptr};

	// Async-signal-safe: the log line goes around the log lock.
	void LogFromSignal(const char* text)
	{
		Logger* logger = g_logger.load();
		if (logger != nullptr)
		{
			logger->LogFromSignalHandler(text, LL_ERROR);
		}
		else
		{
			platform::WriteStandardOutput(text, std::char_traits<char>::length(text));
			platform::WriteStandardOutput("\n", 1);
		}
	}

	// The filter: writes the dump and the log lines. in_signal_handler selects
	// the lock-free, allocation-free way of logging.
	void WriteCrashDump(const platform::CrashReport& report, bool in_signal_handler)
	{
		// Fixed stack buffers only: in a signal handler heap allocation is not async-signal-safe.
		char path[4096];
		platform::CrashDumpPath(path, sizeof(path));
		int error = 0;
		platform::DumpResult result = platform::WriteCrashDump(path, report, &error);

		Logger* logger = g_logger.load();
		char buffer[sizeof(path) + 128];
		if (result == platform::DumpResult::WriteFailed)
		{
			platform::SignalSafeText failed(buffer, sizeof(buffer));
			failed.Add(kWriteFailedLine);
			failed.AddDecimal(error);
			if (in_signal_handler || logger == nullptr)
				LogFromSignal(failed.c_str());
			else
				logger->Log(std::string(failed.c_str()), LL_ERROR);
		}
		platform::SignalSafeText fatal(buffer, sizeof(buffer));
		if (result == platform::DumpResult::FolderRefused || result == platform::DumpResult::FileNotCreated)
		{
			// Say what happened instead of naming a dump that is not there.
			fatal.Add(kNoDumpLine);
			if (result == platform::DumpResult::FolderRefused)
			{
				// Cut in place: no second buffer on the small signal stack.
				if (char* slash = std::strrchr(path, '/'))
					*slash = '\0';  // path names the folder from here on
				fatal.Add("the dump folder \"");
				fatal.Add(path);
				fatal.Add(error != 0 ? "\" could not be made" : "\" was refused (a link, not the user's own, or open to others)");
			}
			else
			{
				fatal.Add("\"");
				fatal.Add(path);
				fatal.Add(error != 0 ? "\" could not be created" : "\" was refused (a link or a file with other names)");
			}
			if (error != 0)
			{
				fatal.Add(", error ");
				fatal.AddDecimal(error);
			}
		}
		else
		{
			fatal.Add(kFatalLine);
			fatal.Add(path);
			fatal.Add("\"");
		}
		// Only outside a signal handler, and with a logger set, is the allocating std::string way
		// of logging used.
		if (in_signal_handler || logger == nullptr)
			LogFromSignal(fatal.c_str());
		else
			logger->Log(WideToUtf8(Utf8ToWide(fatal.c_str())), LL_ERROR);
	}

	void OnFatalSignal(const platform::CrashReport& report)
	{
		WriteCrashDump(report, true);
	}

	void PrepareGuard()
	{
		// However many guards run, on whatever threads, the dump folder is prepared and the
		// handlers installed once per process.
		std::call_once(g_prepared, [] {
			platform::PrepareCrashDumps(platform::TempDirectory() + "Palvenorix", kCrashDumpVersion);
			platform::InstallFatalSignalHandlers(OnFatalSignal);
		});
	}

	// For the exception that is being handled.
	void WriteDumpForCurrentException()
	{
		std::string text;
		// Read before the rethrow; for a value that is not a std::exception only this type name
		// reaches the report, and the text stays empty.
		const std::type_info* type = abi::__cxa_current_exception_type();
		try
		{
			throw;
		}
		catch (const std::exception& e)
		{
			text = e.what();
		}
		catch (...)
		{
		}
		platform::CrashReport report;
		// The report points into text and the type's name, so WriteCrashDump must run before this
		// function returns.
		report.exception_type = type != nullptr ? type->name() : nullptr;
		report.exception_text = text.c_str();
		WriteCrashDump(report, false);
	}

	// Carries the body, its arguments and its result through RunGuarded's void* argument; threw
	// marks a caught exception, after which result is not used.
	struct StartupCall
	{
		int (*body)(int, char**);
		int argc;
		char** argv;
		int result;
		bool threw;
	};

	void RunStartupBody(void* argument)
	{
		StartupCall* call = static_cast<StartupCall*>(argument);
		try
		{
			call->result = call->body(call->argc, call->argv);
		}
		catch (abi::__forced_unwind&)
		{
			throw;
		}
		catch (...)
		{
			WriteDumpForCurrentException();
			call->threw = true;
		}
	}

	void RunThreadBody(void* argument)
	{
		IThread* thread = static_cast<IThread*>(argument);
		try
		{
			thread->Run();
		}
		catch (abi::__forced_unwind&)
		{
			throw;
		}
		catch (...)
		{
			WriteDumpForCurrentException();
			// A thread's escaping exception ends the process right after its dump.
			platform::EndProcessAfterCrash();
		}
	}
}

void SetCrashGuardPieces(Logger* logger, PluginTable* plugins)
{
	g_logger.store(logger);
	g_plugins.store(plugins);
}

int RunStartupGuarded(int (*body)(int, char**), int argc, char** argv)
{
	PrepareGuard();
	StartupCall call = {body, argc, argv, 0, false};
	// crashed is true when a fatal signal stopped the body and control came back here; threw
	// covers a caught exception.
	const bool crashed = platform::RunGuarded(RunStartupBody, &call, platform::CrashAction::ReturnToGuard);
	if (!crashed && !call.threw)
		return call.result;
	// A crash inside a plug-in's LoadActions left the library lock held by
	// the abandoned frames, and that library half set up.
	std::vector<std::string> crashedLoads;
	PluginTable* plugins = g_plugins.load();
	// Only after a fatal signal are crashed plug-in loads abandoned; after a caught exception the
	// table is left as it is.
	if (crashed && plugins != nullptr)
		crashedLoads = plugins->AbandonCrashedLoads();
	std::string line = "The start-up crashed";
	if (!crashedLoads.empty())
		line += " in LoadActions of \"" + crashedLoads.back() + "\"";
	line += ". Stopping server with exit code " + std::to_string(kCrashedStartupResult) + ": ";
	if (!crashedLoads.empty())
		line += "no further plug-in loads, ";
	line += "no UnloadActions runs.";
	if (Logger* logger = g_logger.load())
		logger->Log(line, LL_ERROR);
	else
		LogFromSignal(line.c_str());
	return kCrashedStartupResult;
}

void RunThreadGuarded(IThread* thread)
{
	PrepareGuard();
	platform::RunGuarded(RunThreadBody, thread, platform::CrashAction::EndProcess);
}
