// A real lighttpd for tests: listens on a free 127.0.0.1 port and passes every
// request to a FastCGI backend through mod_fastcgi, with its configuration,
// error log and upload buffers in a fresh folder. Stopped (and the folder
// removed) by the destructor, also when the test failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

struct LighttpdOptions
{
	uint16_t backendPort = 0;
	// Further lines for the configuration.
	std::string extraLines;
};

class LighttpdInstance
{
public:
	explicit LighttpdInstance(const LighttpdOptions& options);
	~LighttpdInstance();
	LighttpdInstance(const LighttpdInstance&) = delete;
	LighttpdInstance& operator=(const LighttpdInstance&) = delete;

	// True once lighttpd answers on its port; error() tells why not.
	bool ok() const { return port_ != 0; }
	const std::string& error() const { return error_; }
	uint16_t port() const { return port_; }
	// "http://127.0.0.1:<port>"
	std::string url() const;
	// The folder of its files, for files a test uploads too.
	const std::string& folder() const { return folder_.path(); }
	// lighttpd's error log and its own output so far.
	std::string errorLog() const;

	// The configuration these options give, listening on httpPort, with its
	// files in folder.
	static std::string Config(const LighttpdOptions& options, uint16_t httpPort, const std::string& folder);

private:
	void Stop();

	TempFolder folder_;
	std::unique_ptr<ChildProcess> process_;
	std::string error_;
	uint16_t port_ = 0;
};
