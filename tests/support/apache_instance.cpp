#include "tests/support/apache_instance.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/nginx_instance.h"

namespace
{
const char kApacheBinary[] = "/usr/sbin/apache2";
const char kModules[] = "/usr/lib/apache2/modules/";
const char* const kModuleNames[][2] = {
	{"mpm_event_module", "mod_mpm_event.so"},
	{"authz_core_module", "mod_authz_core.so"},
	{"proxy_module", "mod_proxy.so"},
	{"proxy_fcgi_module", "mod_proxy_fcgi.so"},
};

std::string WholeFile(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}
}  // namespace

bool ApacheInstance::Installed()
{
	if (::access(kApacheBinary, X_OK) != 0)
		return false;
	for (const auto& module : kModuleNames)
		if (::access((std::string(kModules) + module[1]).c_str(), R_OK) != 0)
			return false;
	return true;
}

std::string ApacheInstance::Config(const ApacheOptions& o, uint16_t httpPort, const std::string& folder)
{
	std::ostringstream c;
	for (const auto& module : kModuleNames)
		c << "LoadModule " << module[0] << " " << kModules << module[1] << "\n";
	c << "ServerRoot \"" << folder << "\"\n"
	  << "ServerName 127.0.0.1\n"
	  << "Listen 127.0.0.1:" << httpPort << "\n"
	  << "PidFile \"" << folder << "/apache2.pid\"\n"
	  << "DefaultRuntimeDir \"" << folder << "\"\n"
	  << "Mutex file:" << folder << " default\n"
	  << "ErrorLog \"" << folder << "/error.log\"\n"
	  << "LogLevel warn\n"
	  << "DocumentRoot \"" << folder << "/docs\"\n"
	  // Every path to the backend, which serves no files of its own.
	  << "ProxyPass \"/\" \"fcgi://127.0.0.1:" << o.backendPort << "/\"\n"
	  << o.extraLines;
	return c.str();
}

ApacheInstance::ApacheInstance(const ApacheOptions& options)
{
	if (folder_.path().empty())
	{
		error_ = "cannot make a folder";
		return;
	}
	std::error_code ignored;
	std::filesystem::create_directory(folder_.File("docs"), ignored);
	// A port picked free may be taken before apache2 binds it: try a few.
	for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt)
	{
		const uint16_t port = FreeLoopbackPort();
		const std::string conf = folder_.File("apache2.conf");
		std::ofstream(conf) << Config(options, port, folder_.path());
		ChildOptions child;
		child.program = kApacheBinary;
		child.argv = {child.program, "-f", conf, "-DFOREGROUND"};
		child.outputFile = folder_.File("apache2.out");
		process_.reset(new ChildProcess);
		if (!process_->Start(child))
		{
			error_ = "cannot start " + child.program;
			return;
		}
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < deadline)
		{
			ChildExit exit;
			if (process_->WaitForExit(0, &exit))
			{
				error_ = "apache2 ended at start: " + errorLog();
				break;
			}
			if (LoopbackPortAnswers(port))
			{
				port_ = port;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		if (port_ == 0 && process_->Running())
		{
			Stop();
			error_ = "apache2 did not answer: " + errorLog();
		}
	}
}

ApacheInstance::~ApacheInstance()
{
	Stop();
}

void ApacheInstance::Stop()
{
	if (process_ == nullptr || !process_->Running())
		return;
	// SIGTERM stops the children too; apache2 -DFOREGROUND waits for them.
	process_->Signal(SIGTERM);
	ChildExit exit;
	if (!process_->WaitForExit(10000, &exit))
		process_->Kill();
}

std::string ApacheInstance::url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ApacheInstance::errorLog() const
{
	return WholeFile(folder_.File("error.log")) + WholeFile(folder_.File("apache2.out"));
}
