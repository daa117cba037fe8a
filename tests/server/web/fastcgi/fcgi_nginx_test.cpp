// Requests through a real nginx to the FastCGI port and the test actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/server/web/fastcgi/refused_uploads.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/run_command.h"

namespace
{
using namespace fcgi_test;

std::string Curl(std::vector<std::string> args)
{
	// The curl flags go in front of the caller's arguments. Only the output is returned, so a
	// failed or timed-out request shows up as missing text in the checks that follow.
	args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
	return RunCommand(args).output;
}

NginxOptions Options(bool keep)
{
	NginxOptions o;
	o.backendPort = Port();
	o.keepConnection = keep;
	// With keep set, nginx keeps up to 8 idle upstream connections. Without it, the pool is 0, so
	// each request should open and close its own backend connection.
	o.upstreamKeepalive = keep ? 8 : 0;
	return o;
}

class ThroughNginx : public testing::Test
{
protected:
	void SetUp() override
	{
		TheEnv();
		// The test waits until no backend connection from an earlier test is left, so the client
		// counts that later tests check start from zero.
		ASSERT_TRUE(WaitForClients(0));
		nginx_.reset(new NginxInstance(Options(true)));
		ASSERT_TRUE(nginx_->ok()) << nginx_->error();
	}
	std::string Url(const std::string& query) { return nginx_->url() + "/?" + query; }
	std::unique_ptr<NginxInstance> nginx_;
};

TEST_F(ThroughNginx, GetParametersWithPlusAndEncodedPlus)
{
	// A '+' in the query decodes to a space, while %2B decodes to a literal '+'. So x reads "1 2"
	// and y reads "1+2".
	const std::string out = Curl({Url("a=echo&x=1+2&y=1%2B2")});
	EXPECT_NE(out.find("GET x=1 2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("GET y=1+2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("PARAM REQUEST_METHOD=GET\n"), std::string::npos) << out;
}

TEST_F(ThroughNginx, PostForm)
{
	const std::string out = Curl({"--data", "p=hello+world&q=%C3%A9", Url("a=echo")});
	EXPECT_NE(out.find("POST p=hello world\n"), std::string::npos) << out;
	EXPECT_NE(out.find("POST q=\xC3\xA9\n"), std::string::npos) << out;
	EXPECT_NE(out.find("PARAM CONTENT_TYPE=application/x-www-form-urlencoded\n"), std::string::npos) << out;
}

TEST_F(ThroughNginx, MultipartUploadOfTenMebibytesArrivesByteForByte)
{
	const std::string path = nginx_->prefix() + "/upload.bin";
	{
		// The temporary ofstream is flushed and closed at the end of this statement, so the whole
		// 10 MiB file exists before curl reads it.
		std::ofstream(path, std::ios::binary) << Pattern(10 * 1024 * 1024);
	}
	const std::string out = Curl({"-F", "big=@" + path + ";filename=big.bin;type=application/octet-stream", "-F", "note=hi",
		Url("a=echo&files=big,note")});
	// 10 * 1024 * 1024 is 10485760, the size that the echo line must report.
	EXPECT_NE(out.find("FILE big name=big.bin type= application/octet-stream size=10485760 pattern=ok\n"),
		std::string::npos)
		<< out;
	// A plain form field has no filename or type, so both are empty, and "hi" gives size=2.
	EXPECT_NE(out.find("FILE note name= type= size=2 content=hi\n"), std::string::npos) << out;
}

// nginx hands a body on as it buffered it, or, without request buffering, in
// the pieces it reads from the client: either way the file holds exactly
// the bytes sent, look-alikes of the delimiter included.
TEST(ThroughNginxUpload, BufferedAndStreamedUploadsArriveWithTheirCrc)
{
	TheEnv();
	ASSERT_TRUE(WaitForClients(0));
	const std::string b = "x-WendroUpl0ad";
	const std::string content = UploadWithLookAlikes(24 * 1024 * 1024 + 3, b);
	const std::string expected = "FILE f name=u.bin type= application/octet-stream size=" + std::to_string(content.size()) +
		" pattern=bad crc=" + Crc32Hex(content) + "\n";
	// Each pass starts its own NginxInstance, which is destroyed at the end of the iteration. The
	// same body is then checked with request buffering on and with it off.
	for (const char* buffering : {"on", "off"})
	{
		SCOPED_TRACE(std::string("fastcgi_request_buffering ") + buffering);
		NginxOptions options = Options(true);
		options.extraServerLines = std::string("fastcgi_request_buffering ") + buffering + ";";
		NginxInstance nginx(options);
		ASSERT_TRUE(nginx.ok()) << nginx.error();
		const std::string path = nginx.prefix() + "/upload.body";
		{
			std::ofstream(path, std::ios::binary)
				<< "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"u.bin\"\r\n"
				<< "Content-Type: application/octet-stream\r\n\r\n" << content << "\r\n--" + b + "--\r\n";
		}
		// The timeout is longer than Curl's 20 seconds because about 24 MiB passes through nginx
		// here.
		const std::string out = RunCommand({"curl", "-s", "--max-time", "120", "--data-binary", "@" + path, "-H",
			"Content-Type: multipart/form-data; boundary=" + b, nginx.url() + "/?a=echo&files=f&crc=1"}).output;
		// Only the first 2000 characters are printed on failure, which keeps a large echo
		// readable.
		EXPECT_NE(out.find(expected), std::string::npos) << out.substr(0, 2000);
	}
}

TEST_F(ThroughNginx, MissingAndUnknownAction)
{
	EXPECT_EQ(Curl({Url("x=1")}), "Error: Parameter 'action' not given.");
	EXPECT_EQ(Curl({Url("a=foo")}), "Error: Unknown action [foo]");
	// "-D -" sends the headers to stdout and the body is thrown away. An unknown action still
	// answers 200 OK as HTML.
	const std::string headers = Curl({"-D", "-", "-o", "/dev/null", Url("a=foo")});
	EXPECT_NE(headers.find("200 OK"), std::string::npos) << headers;
	EXPECT_NE(headers.find("text/html; charset=UTF-8"), std::string::npos) << headers;
}

TEST_F(ThroughNginx, KeptConnectionIsReused)
{
	for (int i = 0; i < 5; ++i)
		ASSERT_NE(Curl({Url("a=echo")}).find("GET a=echo"), std::string::npos);
	// One backend connection served all five and is still open.
	EXPECT_TRUE(WaitForClients(1));
	// Destroying the nginx instance closes the connection it kept, so the backend's count must
	// drop back to 0.
	nginx_.reset();
	EXPECT_TRUE(WaitForClients(0));
}

TEST(ThroughNginxWithoutKeep, EveryRequestGetsItsConnectionClosed)
{
	TheEnv();
	NginxInstance nginx(Options(false));
	ASSERT_TRUE(nginx.ok()) << nginx.error();
	for (int i = 0; i < 5; ++i)
	{
		ASSERT_NE(Curl({nginx.url() + "/?a=echo"}).find("GET a=echo"), std::string::npos);
		// Without keepalive, the backend connection must be gone after every single request, not
		// only at the end.
		EXPECT_TRUE(WaitForClients(0));
	}
}
// A refused upload reaches the client as the status the host chose, try
// after try, however nginx passes the body on; the connection it kept serves
// the next request. Only new connections take the bound: nginx opens them.
TEST(RefusedBodies, ThreeMebibyteUploadsGet413ThroughNginxEveryTime)
{
	TheEnv();
	ASSERT_TRUE(WaitForClients(0));
	// The bound stays in scope for the whole loop, so all three modes run under it.
	SmallBodyBound bound;
	const struct
	{
		const char* name;
		bool keep;
		const char* lines;
	} modes[] = {
		{"kept connections", true, ""},
		{"kept connections, request buffering off", true, "fastcgi_request_buffering off;\n"},
		{"a connection per request", false, ""},
	};
	for (const auto& mode : modes)
	{
		SCOPED_TRACE(mode.name);
		NginxOptions options = Options(mode.keep);
		options.extraServerLines = mode.lines;
		NginxInstance nginx(options);
		ASSERT_TRUE(nginx.ok()) << nginx.error();
		// The error log is passed as a lambda, so it is read when it is needed, after the uploads,
		// and not when the call is made.
		ExpectUploadsRefusedWith413(nginx.url(), nginx.prefix(), [&] { return nginx.errorLog(); });
	}
}
}  // namespace

