// Requests through a real lighttpd (mod_fastcgi) to the FastCGI port and the
// test actions: the other web server Debian ships in front of the port.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/server/web/fastcgi/refused_uploads.h"
#include "tests/support/lighttpd_instance.h"
#include "tests/support/run_command.h"

namespace
{
using namespace fcgi_test;

std::string Curl(std::vector<std::string> args)
{
	// The exit code is dropped: a failed or timed-out request shows only as empty or partial
	// output, which the expectations then miss.
	args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
	return RunCommand(args).output;
}

// Each test gets its own lighttpd in front of the shared port, started only once the port holds no
// connection, so connections left by an earlier test do not count against this one.
class ThroughLighttpd : public testing::Test
{
protected:
	void SetUp() override
	{
		TheEnv();
		ASSERT_TRUE(WaitForClients(0));
		LighttpdOptions options;
		options.backendPort = Port();
		lighttpd_.reset(new LighttpdInstance(options));
		ASSERT_TRUE(lighttpd_->ok()) << lighttpd_->error();
	}
	// The query is appended as given after "/?", so the caller encodes it; for example "a=echo"
	// gives url() + "/?a=echo".
	std::string Url(const std::string& query) { return lighttpd_->url() + "/?" + query; }
	std::unique_ptr<LighttpdInstance> lighttpd_;
};

TEST_F(ThroughLighttpd, GetParametersArrive)
{
	const std::string out = Curl({Url("a=echo&x=1+2&y=1%2B2")});
	EXPECT_NE(out.find("GET x=1 2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("GET y=1+2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("PARAM REQUEST_METHOD=GET\n"), std::string::npos) << out;
	// The whole output is compared, since lighttpd turns the action's header block into HTTP
	// headers that curl -s does not print.
	EXPECT_EQ(Curl({Url("a=foo")}), "Error: Unknown action [foo]");
}

TEST_F(ThroughLighttpd, PostFormArrivesAsPostValues)
{
	const std::string out = Curl({"--data", "p=hello+world&q=%C3%A9", Url("a=echo")});
	EXPECT_NE(out.find("POST p=hello world\n"), std::string::npos) << out;
	EXPECT_NE(out.find("POST q=\xC3\xA9\n"), std::string::npos) << out;
	EXPECT_NE(out.find("PARAM CONTENT_TYPE=application/x-www-form-urlencoded\n"), std::string::npos) << out;
	EXPECT_NE(out.find("PARAM REQUEST_METHOD=POST\n"), std::string::npos) << out;
}

TEST_F(ThroughLighttpd, MultipartUploadArrivesByteForByte)
{
	const std::string path = lighttpd_->folder() + "/upload.bin";
	{
		// The temporary stream is gone by the end of this statement, so the file is written out
		// before curl reads it.
		std::ofstream(path, std::ios::binary) << Pattern(3 * 1024 * 1024);
	}
	const std::string out = Curl({"-F", "big=@" + path + ";filename=big.bin;type=application/octet-stream", "-F",
		"note=hi", Url("a=echo&files=big,note")});
	// 3145728 is 3 * 1024 * 1024, the size of the file written above.
	EXPECT_NE(out.find("FILE big name=big.bin type= application/octet-stream size=3145728 pattern=ok\n"),
		std::string::npos)
		<< out;
	EXPECT_NE(out.find("FILE note name= type= size=2 content=hi\n"), std::string::npos) << out;
	// lighttpd closes its backend connection after each request.
	EXPECT_TRUE(WaitForClients(0));
}
// A refused upload reaches the client as the host's 413, try after try.
TEST(ThroughLighttpdRefused, ThreeMebibyteUploadsGet413EveryTime)
{
	TheEnv();
	ASSERT_TRUE(WaitForClients(0));
	// Outside the fixture, so that the bound is in force before this lighttpd starts and for the
	// whole test.
	SmallBodyBound bound;
	LighttpdOptions options;
	options.backendPort = Port();
	LighttpdInstance lighttpd(options);
	ASSERT_TRUE(lighttpd.ok()) << lighttpd.error();
	ExpectUploadsRefusedWith413(lighttpd.url(), lighttpd.folder(), [&] { return lighttpd.errorLog(); });
}
}  // namespace

