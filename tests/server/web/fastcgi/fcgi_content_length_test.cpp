// A CONTENT_LENGTH that is not decimal digits alone, from raw peers through a
// real listener: the body is read to its empty STDIN record and the action
// sees it, as for a request without a length (caddy sends "-1" with a chunked
// body).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;
using namespace fcgi_test;

TEST(FcgiContentLength, AValueThatIsNotDigitsAloneCountsAsNoLength)
{
	ASSERT_FALSE(TheEnv().listener->failed);
	const std::string body = "k=0123456789";  // 12 bytes
	const char* const values[] = {"-1", "+5", " 12", "12abc", "1e3", ""};
	for (const char* value : values)
	{
		SCOPED_TRACE(std::string("CONTENT_LENGTH \"") + value + "\"");
		RawFcgiConnection c(Port());
		ASSERT_TRUE(c.connected());
		ASSERT_TRUE(c.Send(BeginRequest(1) +
			Params(1, {{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "a=echo"}, {"CONTENT_LENGTH", value}}) +
			Params(1, {}) + Stdin(1, body)));
		const std::vector<FcgiRecord> records = c.ReadUntilEnd(1);
		ASSERT_TRUE(HasEndRequest(records, 1));
		const std::string out = StdoutOf(records, 1);
		EXPECT_EQ(out.find("Status:"), std::string::npos) << out;
		EXPECT_NE(out.find("POST k=0123456789\n"), std::string::npos) << out;
	}
}
}  // namespace
