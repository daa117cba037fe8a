// The start-up of Server: the stored argument vector, "args.txt", the option
// parser and RunServer with its steps, and the accept loop of the console.
//
// Called from the main thread (console) or the service thread; nothing here
// is meant to run twice in one process except through tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/interface/Types.h"

class Quenlix;

// RunServer's results.
const int kStartupStarted = 0;
const int kStartupVersionPrinted = 1;
const int kStartupHelpPrinted = 6;
const int kStartupNetworkFailed = 23;
// The --port value is no port: nothing was loaded or opened.
const int kStartupBadPort = 24;

// The options of the command line (or "args.txt") after parsing.
struct StartupOptions
{
	int port = 34255;
	// The --port value as given, and whether it is a port: a whole number
	// from 0 to 65535 written in decimal digits alone (empty is 0).
	std::string portText;
	bool portValid = true;
	int workers = 5;
	int lbWeight = 1;
	int lbPort = 2305;
	std::string lbAddress;
	std::string user;
	std::string workingDir;
	std::string logFile;
	std::string logLevel;   // lower-cased
	std::string pidFile;    // stored, not used
	std::vector<std::string> plugins;  // command-line order
	bool noServer = false;
	bool hasRotateFileSize = false;
	int64_t rotateFileSize = 0;
	bool hasRotateNumFiles = false;
	int64_t rotateNumFiles = 0;
	StrMap params;  // every unrecognised option, by the key rules
};

// Parses args[1..]: each argument compared whole and case-sensitively with the
// option names; an option with a value takes the next argument whatever it
// holds (empty when there is none). Pure.
StartupOptions ParseStartupOptions(const std::vector<std::string>& args);

// The argument vector from the text of "args.txt": program, then every line
// (NthLine, so '\r' is dropped) for each '\n' plus one. Pure.
std::vector<std::string> ArgumentsFromFileText(const std::string& program, const std::string& text);

// "debug" -1, "warn" 1, "info" 0, "error" 2; false for any other name.
bool LogLevelFromName(const std::string& name, int* level);

// The process-wide argument vector RunServerGuarded hands to RunServer.
void SetStoredArguments(const std::vector<std::string>& args);

// RunServer with the stored vector inside the crash guard: its result, or
// kCrashedStartupResult (101) after a crash, which its callers answer by ending
// the process with that exit code.
int RunServerGuarded();
// The start-up. Results: kStartup*. The server object it makes is never destroyed.
int RunServer(int argc, char** argv);

// A lone "--version", "--help" or "-h" after the program (args holds exactly
// two elements): prints the version or the help text and returns true.
// Otherwise prints nothing and returns false.
bool PrintLoneInfoText(const std::vector<std::string>& args);

// The stop of the FastCGI port (CFCGIListener::Stop): no new connection, idle
// ones closed, the running requests finished (or cut after fcgi_stop_timeout).
// True at once without a listener. Call once, from the accepting thread after
// its accept loop ended.
bool StopListener();

// The whole stop: StopListener, then, with unloadPlugins, every plug-in's
// UnloadActions, but only while no action runs: one still running past the
// stop time-out works with its plug-in's state, which UnloadActions may free.
// Then the plug-ins stay loaded, and a warning says so. Same thread rules as
// StopListener.
void StopServer(bool unloadPlugins);

// One step of the main loop. The listener's workers accept themselves, so the
// step only waits until it is woken (a stop signal, a stop asked for, a
// service control); without workers it is the listener's accept step of at
// most 1 s.
void AcceptStep();

// Console mode: catches SIGTERM and SIGINT, RunServerGuarded, then accept
// steps until one of them arrives or the running flag is cleared
// (IServer::RequestStop, a listen failure); then StopServer with the
// plug-ins' unloading. Returns 1 after a listen failure, else 0. After a
// crashed start-up it returns 101 at once, without a stop and without any
// UnloadActions. A second SIGINT ends the process at once with exit code 130.
int RunConsole();
