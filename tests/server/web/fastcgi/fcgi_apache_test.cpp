// Requests through a real Apache httpd (mod_proxy_fcgi) to the FastCGI port
// and the test actions: the third web server Debian ships in front of it,
// with a connection per request and with its backend connections reused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/server/web/fastcgi/refused_uploads.h"
#include "tests/support/apache_instance.h"
#include "tests/support/run_command.h"

namespace
{
using namespace fcgi_test;

std::string Curl(std::vector<std::string> args)
{
	args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
	return RunCommand(args).output;
}

// Both ways Apache passes requests on: a connection per request, and its
// backend connections reused.
const bool kReuse[] = {false, true};

ApacheOptions Options(bool reuse)
{
	ApacheOptions options;
	options.backendPort = Port();
	options.enableReuse = reuse;
	return options;
}

TEST(ThroughApache, GetAndPostArrive)
{
	TheEnv();
	for (bool reuse : kReuse)
	{
		SCOPED_TRACE(reuse ? "enablereuse=on" : "a connection per request");
		ApacheInstance apache(Options(reuse));
		ASSERT_TRUE(apache.ok()) << apache.error();
		for (int i = 0; i < 3; ++i)
		{
			const std::string out = Curl({"--data", "p=hello+world", apache.url() + "/?a=echo&x=1+2"});
			EXPECT_NE(out.find("GET x=1 2\n"), std::string::npos) << out;
			EXPECT_NE(out.find("POST p=hello world\n"), std::string::npos) << out;
		}
	}
}

// A refused upload reaches the client as the host's 413, try after try, and
// the next request is served.
TEST(ThroughApache, ThreeMebibyteUploadsGet413EveryTime)
{
	TheEnv();
	ASSERT_TRUE(WaitForClients(0));
	SmallBodyBound bound;
	for (bool reuse : kReuse)
	{
		SCOPED_TRACE(reuse ? "enablereuse=on" : "a connection per request");
		ApacheInstance apache(Options(reuse));
		ASSERT_TRUE(apache.ok()) << apache.error();
		ExpectUploadsRefusedWith413(apache.url(), apache.folder(), [&] { return apache.errorLog(); });
	}
}
}  // namespace
