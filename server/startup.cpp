#include "server/startup.h"

#include <algorithm>
#include <cstdlib>

#include <sqlite3.h>

#include "common/string_util.h"
#include "common/string_util_server.h"
#include "server/actions/action_output.h"
#include "server/threads/crash_guard.h"
#include "server/logging/logger.h"
#include "platform/descriptor_limit.h"
#include "platform/network_startup.h"
#include "platform/process_paths.h"
#include "platform/standard_output.h"
#include "platform/stop_signals.h"
#include "server/quenlix.h"
#include "server/run_state.h"
#include "server/files/temp_files.h"
#include "server/web/fastcgi/fcgi_listener.h"
#include "server/web/fastcgi/fcgi_memory_budget.h"
#include "server/web/loadbalancer/loadbalancer_client.h"

namespace
{
	std::vector<std::string> g_storedArguments;

	const char kVersionText[] = "Quenlix version 0.1.0.0\n";
	const char kHelpText[] =
		"Quenlix - service host: loads plug-in libraries and serves their actions over FastCGI\n"
		"Quenlix [--port 34255] [--workers 3] [--plugin x] [--loadbalancer 192.168.0.1] [--lb-weight 1] [--lb-port 2304]\n";

	// The text a lone "--version", "--help" or "-h" after the program asks
	// for; null for any other argument list.
	const char* LoneInfoText(const std::vector<std::string>& args)
	{
		if (args.size() != 2)
			return nullptr;
		if (args[1] == "--version")
			return kVersionText;
		if (args[1] == "--help" || args[1] == "-h")
			return kHelpText;
		return nullptr;
	}

	void StartLoadBalancerClient(Quenlix& server, const StartupOptions& options)
	{
		server.StartThread(new CLoadbalancerClient(server, options.lbAddress, options.lbPort,
			options.lbWeight, options.port, LoadbalancerPacing(), server.clock()));
	}

	// Log rotation, log file and log level as the options give them.
	void ApplyLogOptions(Quenlix& server, const StartupOptions& options)
	{
		if (options.hasRotateFileSize)
			server.logger().SetRotationSize(options.rotateFileSize);
		if (options.hasRotateNumFiles)
			server.logger().SetRotationCount(options.rotateNumFiles);
		if (!options.logFile.empty())
			server.SetLogFile(options.logFile, options.user);
		if (!options.logLevel.empty())
		{
			int level = LL_INFO;
			if (FileExists("debug_logging_enabled"))
				server.SetLogLevel(LL_DEBUG);
			else if (LogLevelFromName(options.logLevel, &level))
				server.SetLogLevel(level);
		}
	}

	// The --workingdir value, else the program's own directory (which also
	// becomes the current directory).
	void SetWorkingDirectory(Quenlix& server, const StartupOptions& options)
	{
		if (!options.workingDir.empty())
		{
			server.SetWorkingDir(server.Utf8ToWide(options.workingDir));
			return;
		}
		const std::string modulePath = platform::ModulePath();
		server.SetWorkingDir(DirectoryOfPathWide(server.Utf8ToWide(modulePath), u"/\\"));
		platform::SetCurrentDirectory(DirectoryOfPath(modulePath, "/\\"));
	}

	// Option table.

	enum class OptionKind
	{
		Ignored,
		User,
		WorkingDir,
		Port,
		Workers,
		Plugin,
		LoadBalancer,
		LbWeight,
		LbPort,
		NoServer,
		LogLevel,
		LogFile,
		PidFile,
		RotateFileSize,
		RotateNumFiles
	};

	struct OptionSpec
	{
		const char* name;
		const char* shortName;  // null: none
		bool takesValue;
		OptionKind kind;
	};

	const OptionSpec kOptions[] = {
		{"--daemon", "-d", false, OptionKind::Ignored},
		{"--user", "-u", true, OptionKind::User},
		{"--workingdir", nullptr, true, OptionKind::WorkingDir},
		{"--port", "-p", true, OptionKind::Port},
		{"--workers", "-w", true, OptionKind::Workers},
		{"--plugin", nullptr, true, OptionKind::Plugin},
		{"--add", "-a", true, OptionKind::Plugin},
		{"--loadbalancer", "-lb", true, OptionKind::LoadBalancer},
		{"--lb-weight", "-lbw", true, OptionKind::LbWeight},
		{"--lb-port", "-lbp", true, OptionKind::LbPort},
		{"--no-server", "-n", false, OptionKind::NoServer},
		{"--loglevel", "-ll", true, OptionKind::LogLevel},
		{"--logfile", "-lf", true, OptionKind::LogFile},
		{"--pidfile", nullptr, true, OptionKind::PidFile},
		{"--rotate-filesize", nullptr, true, OptionKind::RotateFileSize},
		{"--rotate-numfiles", nullptr, true, OptionKind::RotateNumFiles},
	};

	const OptionSpec* FindOption(const std::string& argument)
	{
		for (const OptionSpec& spec : kOptions)
			if (argument == spec.name || (spec.shortName != nullptr && argument == spec.shortName))
				return &spec;
		return nullptr;
	}

	// A port in decimal digits alone, empty being 0: an address, a sign, a
	// blank or a number past 65535 would otherwise be read as some other port.
	bool ReadPort(const std::string& text, int* port)
	{
		if (text.size() > 5)
			return false;
		int value = 0;
		for (char c : text)
		{
			if (c < '0' || c > '9')
				return false;
			value = value * 10 + (c - '0');
		}
		if (value > 65535)
			return false;
		*port = value;
		return true;
	}

	void ApplyOption(StartupOptions& options, OptionKind kind, const std::string& value)
	{
		switch (kind)
		{
		case OptionKind::Ignored: break;
		case OptionKind::User: options.user = value; break;
		case OptionKind::WorkingDir: options.workingDir = value; break;
		case OptionKind::Port:
			options.portText = value;
			options.portValid = ReadPort(value, &options.port);
			break;
		case OptionKind::Workers: options.workers = std::max(0, std::atoi(value.c_str())); break;
		case OptionKind::Plugin: options.plugins.push_back(value); break;
		case OptionKind::LoadBalancer: options.lbAddress = value; break;
		case OptionKind::LbWeight: options.lbWeight = std::atoi(value.c_str()); break;
		case OptionKind::LbPort: options.lbPort = std::atoi(value.c_str()); break;
		case OptionKind::NoServer: options.noServer = true; break;
		case OptionKind::LogLevel: options.logLevel = ToLowerAscii(value); break;
		case OptionKind::LogFile: options.logFile = value; break;
		case OptionKind::PidFile: options.pidFile = value; break;
		case OptionKind::RotateFileSize:
			options.hasRotateFileSize = true;
			options.rotateFileSize = static_cast<int64_t>(std::atoi(value.c_str()));
			break;
		case OptionKind::RotateNumFiles:
			options.hasRotateNumFiles = true;
			options.rotateNumFiles = static_cast<int64_t>(std::atoi(value.c_str()));
			break;
		}
	}

	// Keeps the argument strings alive for the char* view RunServer takes.
	struct ArgumentVector
	{
		std::vector<std::string> strings;
		std::vector<char*> pointers;

		explicit ArgumentVector(const std::vector<std::string>& args) : strings(args)
		{
			for (std::string& s : strings)
				pointers.push_back(&s[0]);
			pointers.push_back(nullptr);
		}
	};

	int RunServerWithStoredArguments(int argc, char** argv)
	{
		return RunServer(argc, argv);
	}
}

StartupOptions ParseStartupOptions(const std::vector<std::string>& args)
{
	StartupOptions options;
	for (size_t i = 1; i < args.size(); ++i)
	{
		const std::string& argument = args[i];
		const bool hasNext = i + 1 < args.size();
		if (const OptionSpec* spec = FindOption(argument))
		{
			std::string value;
			if (spec->takesValue && hasNext)
				value = args[++i];
			ApplyOption(options, spec->kind, value);
			continue;
		}
		if (argument.size() <= 1 || argument[0] != '-')
			continue;
		std::string key = (argument[1] == '-' && argument.size() >= 3) ? argument.substr(2) : argument.substr(1);
		std::string value;
		if (hasNext && !args[i + 1].empty() && args[i + 1][0] != '-')
		{
			value = args[++i];
		}
		else
		{
			std::string::size_type equals = key.rfind('=');
			if (equals != std::string::npos)
			{
				value = key.substr(equals + 1);
				key = key.substr(0, equals);
			}
			else
			{
				value = "true";
			}
		}
		options.params[key] = value;
	}
	return options;
}

std::vector<std::string> ArgumentsFromFileText(const std::string& program, const std::string& text)
{
	size_t lineBreaks = 0;
	for (char c : text)
		if (c == '\n')
			++lineBreaks;
	std::vector<std::string> args;
	args.reserve(lineBreaks + 2);
	args.push_back(program);
	for (size_t j = 0; j <= lineBreaks; ++j)
		args.push_back(NthLine(static_cast<int>(j), text));
	return args;
}

bool LogLevelFromName(const std::string& name, int* level)
{
	static const struct { const char* name; int level; } kLevels[] = {
		{"debug", LL_DEBUG}, {"warn", LL_WARNING}, {"info", LL_INFO}, {"error", LL_ERROR},
	};
	for (const auto& entry : kLevels)
	{
		if (name == entry.name)
		{
			*level = entry.level;
			return true;
		}
	}
	return false;
}

void SetStoredArguments(const std::vector<std::string>& args)
{
	g_storedArguments = args;
}

int RunServerGuarded()
{
	// Lives for the process: RunServer may keep pointers into it.
	static ArgumentVector* stored = nullptr;
	if (stored == nullptr)
		stored = new ArgumentVector(g_storedArguments);
	return RunStartupGuarded(RunServerWithStoredArguments, static_cast<int>(stored->strings.size()),
		stored->pointers.data());
}

int RunServer(int argc, char** argv)
{
	// Before any thread allocates: a body's large blocks go back to the
	// system once it is answered, not to the heap of its worker.
	MapLargeBodyBlocksOnTheirOwn();
	Quenlix* server = new Quenlix;
	SetTheServer(server);
	server->BuildComponents();
	if (!platform::StartNetworking())
	{
		server->Log("Error starting Winsock 2.2", LL_ERROR);
		return kStartupNetworkFailed;
	}
	// The default soft limit (1024) would let about a thousand idle
	// connections lock every other client out; the unit sets the hard one.
	platform::RaiseDescriptorLimitToHard();
	// The start is defined to seed rand(); nothing of the host draws from it, plug-ins may.
	std::srand(server->SecureRandom32());

	std::vector<std::string> args(argv, argv + argc);
	if (const char* text = LoneInfoText(args))
	{
		platform::WriteStandardOutput(text);
		return text == kVersionText ? kStartupVersionPrinted : kStartupHelpPrinted;
	}
	StartupOptions options = ParseStartupOptions(args);
	server->SetParameterMap(options.params);
	SetWorkingDirectory(*server, options);
	ApplyLogOptions(*server, options);

	// Nothing starts on a port that was not asked for; the line goes where
	// the log now goes.
	if (!options.portValid)
	{
		server->Log("Invalid --port value \"" + options.portText +
			"\": a port is a whole number from 0 to 65535 (the FastCGI port takes IPv4 on every address). Stopping server.",
			LL_ERROR);
		run_state::StopAfterListenFailure();
		return kStartupBadPort;
	}

	// Uploads and bodies of an earlier process that was killed would stay
	// for ever; the log line goes where the log now goes.
	server->tempFiles().RemoveLeftovers();

	const std::string sqliteTempDir = server->GetParameter("sqlite_tmpdir");
	if (!sqliteTempDir.empty())
		sqlite3_temp_directory = sqlite3_mprintf("%s", sqliteTempDir.c_str());

	for (const std::string& path : options.plugins)
	{
		if (!server->LoadPluginLibrary(path))
			server->Log("Loading " + path + " failed", LL_ERROR);
	}

	if (!options.lbAddress.empty())
		StartLoadBalancerClient(*server, options);

	server->StartSessionSweep();

	server->SignalStarted();

	if (!options.noServer && !server->OpenListener(options.workers, static_cast<uint16_t>(options.port)))
	{
		server->Log("Error while starting listening to ports. Stopping server.", LL_ERROR);
		run_state::StopAfterListenFailure();
	}
	else if (!options.noServer && options.workers <= 0)
	{
		// The port listens, but no thread reads what arrives on it.
		server->Log("No FastCGI worker threads (--workers 0): FastCGI requests will not be served", LL_WARNING);
	}
	return kStartupStarted;
}

bool PrintLoneInfoText(const std::vector<std::string>& args)
{
	const char* text = LoneInfoText(args);
	if (text == nullptr)
		return false;
	platform::WriteStandardOutput(text);
	return true;
}

bool StopListener()
{
	Quenlix* server = TheServer();
	CFCGIListener* listener = server != nullptr ? server->listener() : nullptr;
	if (listener == nullptr || listener->failed)
		return true;
	return listener->Stop();
}

void StopServer(bool unloadPlugins)
{
	StopListener();
	Quenlix* server = TheServer();
	if (!unloadPlugins || server == nullptr)
		return;
	const int running = server->actions().RunningCount();
	if (running > 0)
	{
		server->Log("Plug-ins not unloaded (no UnloadActions called): " + std::to_string(running) +
			(running == 1 ? " action still runs" : " actions still run"), LL_WARNING);
		return;
	}
	server->UnloadAllPlugins();
}

void AcceptStep()
{
	Quenlix* server = TheServer();
	CFCGIListener* listener = server != nullptr ? server->listener() : nullptr;
	if (listener != nullptr && !listener->failed && server->listenerWorkers() == 0)
		listener->AcceptClient(1000);
	else
		platform::WaitForMainLoopWake(-1);
}

int RunConsole()
{
	// Before the start-up: a stop that comes while the plug-ins load is
	// acted on right after it.
	platform::CatchStopSignals();
	// A crashed start-up ends the process at once: no port to serve, and the
	// plug-ins loaded before the crash were never started (their threads
	// still wait for the start), so no UnloadActions runs either.
	if (RunServerGuarded() == kCrashedStartupResult)
		return kCrashedStartupResult;
	while (run_state::Running() && !platform::StopSignalCaught())
		AcceptStep();
	StopServer(true);
	return run_state::ListenFailed() ? 1 : 0;
}
