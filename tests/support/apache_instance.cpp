/*
 * Writes an httpd configuration for a given port and folder, and starts Apache with it on a free
 * port. The constructor prepares the folder, then hands StartOnFreePort a callback that writes the
 * configuration for the port it is given and returns the child's options, plus errorLog for
 * reporting a failed start. The process, port and error message come back through the fields, and
 * the destructor stops the process.
 */
#include "tests/support/apache_instance.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/file_text.h"
#include "tests/support/service_process.h"

namespace
{
const char kModules[] = "/usr/lib/apache2/modules/";
}  // namespace

std::string ApacheInstance::Config(const ApacheOptions& o, uint16_t httpPort, const std::string& folder)
{
	std::ostringstream c;
	c << "ServerRoot \"" << folder << "\"\n"
	  << "Listen 127.0.0.1:" << httpPort << "\n"
	  << "PidFile " << folder << "/httpd.pid\n"
	  << "ErrorLog " << folder << "/error.log\n"
	  << "LogLevel warn\n"
	  << "Mutex file:" << folder << "\n";
	for (const char* module : {"mpm_event", "authz_core", "proxy", "proxy_fcgi"})
		c << "LoadModule " << module << "_module " << kModules << "mod_" << module << ".so\n";
	// Started as root the workers drop to an account of their own.
	if (::geteuid() == 0)
		c << "User nobody\nGroup nogroup\n";
	c << "ServerName 127.0.0.1\n"
	  << "DocumentRoot " << folder << "/docs\n"
	  << "ProxyPass \"/\" \"fcgi://127.0.0.1:" << o.backendPort << "/\"" << (o.enableReuse ? " enablereuse=on" : "")
	  << "\n";
	return c.str();
}

ApacheInstance::ApacheInstance(const ApacheOptions& options)
{
	// TempFolder made no folder: port_ stays 0, so ok() is false and error() gives the reason.
	if (folder_.path().empty())
	{
		error_ = "cannot make a folder";
		return;
	}
	std::error_code ignored;
	std::filesystem::create_directory(folder_.File("docs"), ignored);
	// The workers, another account when started as root, write the logs.
	std::filesystem::permissions(folder_.path(), std::filesystem::perms::all, ignored);
	const std::string conf = folder_.File("httpd.conf");
	StartOnFreePort(
		"httpd",
		[&](uint16_t port) {
			// The configuration is written inside the callback, so its Listen line matches the
			// port that httpd is started for.
			WriteFileText(conf, Config(options, port, folder_.path()));
			ChildOptions child;
			child.program = "/usr/sbin/apache2";
			// -DFOREGROUND keeps httpd from detaching, so the child process is the server itself
			// and can be stopped and reaped.
			child.argv = {child.program, "-f", conf, "-DFOREGROUND"};
			child.outputFile = folder_.File("httpd.out");
			return child;
		},
		[this] { return errorLog(); }, &process_, &port_, &error_);
}

ApacheInstance::~ApacheInstance()
{
	Stop();
}

void ApacheInstance::Stop()
{
	StopService(process_.get());
}

std::string ApacheInstance::url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ApacheInstance::errorLog() const
{
	return ReadFileText(folder_.File("error.log")) + ReadFileText(folder_.File("httpd.out"));
}
