/*
 * Runs a real nginx as a child process for tests. Helpers probe and pick loopback ports and raise
 * the descriptor limit. Config writes a single-process, foreground configuration that sends every
 * location to one upstream. The constructor makes a prefix folder, starts nginx and polls until
 * its port answers or it exits, trying up to five ports. Stop sends SIGTERM, then SIGKILL after
 * five seconds, and reaps the child; the destructor stops it and removes the prefix folder.
 */
#include "tests/support/nginx_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
const char* NginxBinary()
{
	for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
		if (::access(p, X_OK) == 0)
			return p;
	return "nginx";
}
}  // namespace

bool LoopbackPortAnswers(uint16_t port)
{
	// SOCK_CLOEXEC keeps the probe out of any child that execs meanwhile.
	const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return false;
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(port);
	// A blocking connect: success means something is accepting on the port, and a refusal gives
	// false.
	const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
	::close(s);
	return ok;
}

uint16_t FreeLoopbackPort()
{
	const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return 0;
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the kernel pick. The socket is closed before returning, so the port is free but
	// not reserved, which is why the constructor retries.
	a.sin_port = 0;
	socklen_t length = sizeof(a);
	uint16_t port = 0;
	if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
		::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
		port = ntohs(a.sin_port);
	::close(s);
	return port;
}

long RaiseOpenFileLimit(long wanted)
{
	rlimit limit{};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return -1;
	// The hard limit is asked for only when it is finite and below wanted. For example, a hard
	// limit of 4096 with wanted 8192 asks for 8192, which succeeds only with privilege.
	if (limit.rlim_max != RLIM_INFINITY && static_cast<long>(limit.rlim_max) < wanted)
		limit.rlim_max = static_cast<rlim_t>(wanted);  // allowed when running as root
	limit.rlim_cur = limit.rlim_max;
	// If that fails, the current hard limit is read again and the soft limit is set to it.
	if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
	{
		::getrlimit(RLIMIT_NOFILE, &limit);
		limit.rlim_cur = limit.rlim_max;
		::setrlimit(RLIMIT_NOFILE, &limit);
	}
	::getrlimit(RLIMIT_NOFILE, &limit);
	// This is the soft limit actually in force; unprivileged with a hard limit of 4096, it is
	// 4096.
	return static_cast<long>(limit.rlim_cur);
}

std::string NginxInstance::Config(const NginxOptions& o, uint16_t httpPort, const std::string& prefix)
{
	std::ostringstream c;
	// Without the daemon and master processes, the forked pid is nginx itself, so waitpid and
	// Stop's signals reach the server.
	c << "daemon off;\n"
	  << "master_process off;\n"
	  << "worker_processes 1;\n"
	  << "worker_rlimit_nofile 8192;\n"
	  << "error_log " << prefix << "/error.log warn;\n"
	  << "pid " << prefix << "/nginx.pid;\n"
	  << "events { worker_connections 4096; }\n"
	  << "http {\n"
	  << "  access_log off;\n"
	  << "  client_body_temp_path " << prefix << "/client_body;\n"
	  << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
	  << "  proxy_temp_path " << prefix << "/proxy;\n"
	  << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
	  << "  scgi_temp_path " << prefix << "/scgi;\n"
	  << "  client_max_body_size 200m;\n"
	  << "  upstream wendro {\n"
	  << "    server 127.0.0.1:" << o.backendPort << ";\n";
	// The keepalive line is left out when the value is not positive.
	if (o.upstreamKeepalive > 0)
		c << "    keepalive " << o.upstreamKeepalive << ";\n";
	c << "  }\n"
	  << "  server {\n"
	  << "    listen 127.0.0.1:" << httpPort << ";\n"
	  << "    location / {\n"
	  << "      fastcgi_pass wendro;\n"
	  << "      fastcgi_keep_conn " << (o.keepConnection ? "on" : "off") << ";\n"
	  << "      fastcgi_param QUERY_STRING $query_string;\n"
	  << "      fastcgi_param REQUEST_METHOD $request_method;\n"
	  << "      fastcgi_param CONTENT_TYPE $content_type;\n"
	  << "      fastcgi_param CONTENT_LENGTH $content_length;\n"
	  << "      fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
	  << "      fastcgi_param REQUEST_URI $request_uri;\n"
	  << "      fastcgi_param DOCUMENT_URI $document_uri;\n"
	  << "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
	  << "      fastcgi_param REMOTE_ADDR $remote_addr;\n"
	  << "      fastcgi_param REMOTE_PORT $remote_port;\n"
	  << "      fastcgi_param SERVER_ADDR $server_addr;\n"
	  << "      fastcgi_param SERVER_PORT $server_port;\n"
	  << "      fastcgi_param SERVER_NAME $server_name;\n"
	  << o.extraServerLines
	  << "    }\n"
	  << "  }\n"
	  << "}\n";
	return c.str();
}

NginxInstance::NginxInstance(const NginxOptions& options)
{
	// mkdtemp fills in the X's in place, so the template must be a writable array.
	char folder[] = "/tmp/wendro-nginx-XXXXXX";
	if (::mkdtemp(folder) == nullptr)
	{
		error_ = "cannot make a prefix folder";
		return;
	}
	prefix_ = folder;
	// A port picked free may be taken before nginx binds it: try a few.
	for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt)
	{
		const uint16_t port = FreeLoopbackPort();
		const std::string conf = prefix_ + "/nginx.conf";
		std::ofstream(conf) << Config(options, port, prefix_);
		const std::string prefixArg = prefix_ + "/";
		std::vector<std::string> args = {NginxBinary(), "-p", prefixArg, "-c", conf};
		std::vector<char*> argv;
		// execv takes non-const char*; the pointers point into args, which stays alive through the
		// fork and exec.
		for (std::string& a : args)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);
		const pid_t pid = ::fork();
		if (pid < 0)
		{
			error_ = "fork failed";
			return;
		}
		// The child execs nginx; if that fails, it leaves through _exit with 127 so it runs none
		// of the parent's exit handlers.
		if (pid == 0)
		{
			::execv(argv[0], argv.data());
			::_exit(127);
		}
		pid_ = pid;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < deadline)
		{
			int status = 0;
			// An early exit means nginx failed at start, for example with a bad configuration or a
			// taken port. pid_ is cleared because the child is already reaped, and port_ stays 0,
			// so the next attempt tries another port.
			if (::waitpid(pid_, &status, WNOHANG) == pid_)
			{
				pid_ = -1;
				error_ = "nginx ended at start: " + errorLog();
				break;
			}
			if (LoopbackPortAnswers(port))
			{
				port_ = port;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		// If nginx is still running but its port never answered within ten seconds, it is stopped
		// and the next attempt starts.
		if (port_ == 0 && pid_ > 0)
		{
			Stop();
			error_ = "nginx did not answer: " + errorLog();
		}
	}
}

NginxInstance::~NginxInstance()
{
	Stop();
	// The prefix is empty only when mkdtemp failed.
	if (!prefix_.empty())
	{
		std::error_code ignored;
		std::filesystem::remove_all(prefix_, ignored);
	}
}

void NginxInstance::Stop()
{
	// A pid of 0 or less means nothing is running or it was already reaped, so Stop can be called
	// more than once.
	if (pid_ <= 0)
		return;
	::kill(pid_, SIGTERM);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	int status = 0;
	// waitpid returns 0 while the child runs; reaping it or an error ends the loop.
	while (::waitpid(pid_, &status, WNOHANG) == 0)
	{
		if (std::chrono::steady_clock::now() > deadline)
		{
			::kill(pid_, SIGKILL);
			::waitpid(pid_, &status, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	pid_ = -1;
}

std::string NginxInstance::url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

std::string NginxInstance::errorLog() const
{
	// A missing log reads as empty.
	std::ifstream in(prefix_ + "/error.log");
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}
