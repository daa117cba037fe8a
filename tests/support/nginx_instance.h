// A real nginx for tests: listens on a free 127.0.0.1 port and passes every
// request to a FastCGI backend, with its configuration, logs and temporary
// files in a fresh prefix folder. Stopped (and the folder removed) by the
// destructor, also when the test failed.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

struct NginxOptions
{
	uint16_t backendPort = 0;
	// fastcgi_keep_conn: ask the backend to keep the connection (flag bit 0).
	bool keepConnection = true;
	// Idle backend connections nginx keeps for reuse (upstream keepalive).
	int upstreamKeepalive = 32;
	// Further lines for the server block.
	std::string extraServerLines;
};

class NginxInstance
{
public:
	explicit NginxInstance(const NginxOptions& options);
	~NginxInstance();
	NginxInstance(const NginxInstance&) = delete;
	NginxInstance& operator=(const NginxInstance&) = delete;

	// True once nginx answers on its port; error() tells why not.
	bool ok() const { return pid_ > 0 && port_ != 0; }
	const std::string& error() const { return error_; }
	uint16_t port() const { return port_; }
	// "http://127.0.0.1:<port>"
	std::string url() const;
	const std::string& prefix() const { return prefix_; }
	// nginx's error log so far.
	std::string errorLog() const;

	// The configuration these options give, listening on httpPort; prefix is
	// the folder for logs and temporary files. Also used by scripts/run.
	static std::string Config(const NginxOptions& options, uint16_t httpPort, const std::string& prefix);

private:
	void Stop();

	std::string prefix_;
	std::string error_;
	uint16_t port_ = 0;
	pid_t pid_ = -1;
};

// A port nobody listens on at this moment (the kernel's pick for 127.0.0.1).
uint16_t FreeLoopbackPort();
// True when a connection to 127.0.0.1:port is taken at this moment.
bool LoopbackPortAnswers(uint16_t port);
// Raises the limit of open descriptors to at least wanted where allowed (the
// hard limit too when running as root), else to the hard limit; the new limit.
long RaiseOpenFileLimit(long wanted = 8192);
