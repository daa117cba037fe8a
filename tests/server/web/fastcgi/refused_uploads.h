// Uploads past the body bound of the process's port, sent through a web
// server in front of it: each must reach the client as the host's 413.
#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/run_command.h"

namespace fcgi_test
{
// While it lives, the connections the port accepts take a body bound of
// 1 MB; the bounds before are restored after.
struct SmallBodyBound
{
	SmallBodyBound() : saved(TheEnv().listener->Limits())
	{
		FcgiLimits limits = saved;
		limits.maxBodyBytes = 1000000;
		TheEnv().listener->SetLimits(limits);
	}
	~SmallBodyBound() { TheEnv().listener->SetLimits(saved); }
	const FcgiLimits saved;
};

// Six uploads of 3 MiB to url (the file is made in folder), each followed by
// a plain request: a failure for every status but 413 (with the web server's
// log) and for every plain request not served.
inline void ExpectUploadsRefusedWith413(const std::string& url, const std::string& folder,
	const std::function<std::string()>& log)
{
	const std::string path = folder + "/upload.bin";
	{
		std::ofstream(path, std::ios::binary) << Pattern(3 * 1024 * 1024);
	}
	auto curl = [](std::vector<std::string> args) {
		args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
		return RunCommand(args).output;
	};
	for (int i = 0; i < 6; ++i)
	{
		const std::string status = curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", "@" + path, "-H",
			"Content-Type: application/octet-stream", url + "/?a=echo"});
		EXPECT_EQ(status, "413") << "try " << i << "\n" << log();
		EXPECT_NE(curl({url + "/?a=echo&x=after"}).find("GET x=after"), std::string::npos) << "try " << i;
	}
}
}  // namespace fcgi_test
