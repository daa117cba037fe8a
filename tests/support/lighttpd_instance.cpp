/*
 * Runs a lighttpd child that forwards every path to a FastCGI backend. The constructor makes the
 * docs and upload folders in a temporary folder, then hands StartOnFreePort a callback that writes
 * the configuration for a given port and describes the child to run. The error log and the
 * captured output make up the text read back on failure.
 */
#include "tests/support/lighttpd_instance.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/service_process.h"

namespace
{
const char* LighttpdBinary()
{
	// The first executable of the usual places, else the bare name.
	for (const char* p : {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"})
		if (::access(p, X_OK) == 0)
			return p;
	return "lighttpd";
}

std::string WholeFile(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}
}  // namespace

std::string LighttpdInstance::Config(const LighttpdOptions& o, uint16_t httpPort, const std::string& folder)
{
	std::ostringstream c;
	c << "server.document-root = \"" << folder << "/docs\"\n"
	  << "server.bind = \"127.0.0.1\"\n"
	  << "server.port = " << httpPort << "\n"
	  << "server.errorlog = \"" << folder << "/error.log\"\n"
	  << "server.upload-dirs = ( \"" << folder << "/upload\" )\n"
	  << "server.max-request-size = 204800\n"  // KiB
	  << "server.modules = ( \"mod_fastcgi\" )\n"
	  // Every path to the backend, which serves no files of its own.
	  << "fastcgi.server = ( \"/\" => (( \"host\" => \"127.0.0.1\", \"port\" => " << o.backendPort
	  << ", \"check-local\" => \"disable\" )) )\n"
	  << o.extraLines;
	return c.str();
}

LighttpdInstance::LighttpdInstance(const LighttpdOptions& options)
{
	// An empty path means the temporary folder could not be made.
	if (folder_.path().empty())
	{
		error_ = "cannot make a folder";
		return;
	}
	std::error_code ignored;
	std::filesystem::create_directory(folder_.File("docs"), ignored);
	std::filesystem::create_directory(folder_.File("upload"), ignored);
	const std::string conf = folder_.File("lighttpd.conf");
	StartOnFreePort(
		"lighttpd",
		[&](uint16_t port) {
			std::ofstream(conf) << Config(options, port, folder_.path());
			ChildOptions child;
			child.program = LighttpdBinary();
			// -D keeps lighttpd in the foreground, so the child process is the server itself.
			child.argv = {child.program, "-D", "-f", conf};
			child.outputFile = folder_.File("lighttpd.out");
			return child;
		},
		[this] { return errorLog(); }, &process_, &port_, &error_);
}

LighttpdInstance::~LighttpdInstance()
{
	Stop();
}

void LighttpdInstance::Stop()
{
	StopService(process_.get());
}

std::string LighttpdInstance::url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LighttpdInstance::errorLog() const
{
	return WholeFile(folder_.File("error.log")) + WholeFile(folder_.File("lighttpd.out"));
}
