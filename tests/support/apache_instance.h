// A real Apache httpd for tests: listens on a free 127.0.0.1 port and passes
// every request to a FastCGI backend through mod_proxy_fcgi, with its
// configuration and logs in a fresh folder. Stopped (and the folder removed)
// by the destructor, also when the test failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

struct ApacheOptions
{
	uint16_t backendPort = 0;
	// ProxyPass enablereuse=on: backend connections kept for later requests.
	bool enableReuse = false;
};

class ApacheInstance
{
public:
	explicit ApacheInstance(const ApacheOptions& options);
	~ApacheInstance();
	ApacheInstance(const ApacheInstance&) = delete;
	ApacheInstance& operator=(const ApacheInstance&) = delete;

	// True once httpd answers on its port; error() tells why not.
	bool ok() const { return port_ != 0; }
	const std::string& error() const { return error_; }
	// "http://127.0.0.1:<port>"
	std::string url() const;
	// The folder of its files, for files a test uploads too.
	const std::string& folder() const { return folder_.path(); }
	// httpd's error log and its own output so far.
	std::string errorLog() const;

	// The configuration these options give, listening on httpPort, with its
	// files in folder.
	static std::string Config(const ApacheOptions& options, uint16_t httpPort, const std::string& folder);

private:
	void Stop();

	TempFolder folder_;
	std::unique_ptr<ChildProcess> process_;
	std::string error_;
	uint16_t port_ = 0;
};
