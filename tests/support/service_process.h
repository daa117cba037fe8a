// A web server a test starts as a child process on a free 127.0.0.1 port
// (lighttpd, Apache httpd): the start that tries another port when the one
// picked was taken meanwhile, and the stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

// Starts the child that prepare gives for a port picked free, up to five
// times, until it answers on that port (at most 10 s each). True with the
// child running in *process and its port in *port; false with *error (name
// and log() tell which server and why).
bool StartOnFreePort(const std::string& name, const std::function<ChildOptions(uint16_t port)>& prepare,
	const std::function<std::string()>& log, std::unique_ptr<ChildProcess>* process, uint16_t* port,
	std::string* error);

// SIGTERM, then SIGKILL when it has not ended within 5 s; nothing when it
// is not running.
void StopService(ChildProcess* process);
