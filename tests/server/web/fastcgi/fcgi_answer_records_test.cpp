// What a peer receives of answers around the sizes where the output path
// changes its course: the 8192-byte pieces of the action output, and the
// connection's output buffer (made small here, 64 KiB), which an answer meets
// when the socket is full because the peer has not read yet. Each
// answer is checked record by record: its bytes, the content length of every
// STDOUT record, the order, END_REQUEST last and nothing after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/web/fastcgi/fcgi_limits.h"
#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/wait_until.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;
using namespace fcgi_test;

const std::string kHtml = "Content-type: text/html; charset=UTF-8\r\n\r\n";
const size_t kPiece = 8192;
const size_t kOutputBuffer = 65536;
// More than the sockets of both ends take while the peer does not read (up to
// 4 MiB on the host's side, far less on the peer's).
const size_t kSocketsHold = size_t(5) << 20;

std::string Request(uint16_t id, const std::string& query, bool keep)
{
	return BeginRequest(id, 1, keep ? 1 : 0) + Params(id, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}) +
		Params(id, {}) + Stdin(id, "");
}

// The content lengths of bytes sent in pieces of at most 8192.
void AppendPieces(size_t total, std::vector<size_t>& lengths)
{
	for (size_t done = 0; done < total; done += kPiece)
		lengths.push_back(std::min(kPiece, total - done));
}

// The STDOUT records of the answer of "pieces" with n bytes: all of them
// written at the end (writeSize 0), or uncached writeSize bytes at a time,
// behind the default header, which the first uncached write sends alone.
std::vector<size_t> ExpectedStdoutLengths(size_t n, size_t writeSize)
{
	std::vector<size_t> lengths;
	if (writeSize == 0)
	{
		// The cached bytes and the header in front of them leave at the end.
		AppendPieces(kHtml.size() + n, lengths);
		return lengths;
	}
	lengths.push_back(kHtml.size());
	for (size_t done = 0; done < n; done += writeSize)
		AppendPieces(std::min(writeSize, n - done), lengths);
	return lengths;
}

// The query of an answer of n pattern bytes: "big" buffers them all, "pieces"
// writes them uncached writeSize bytes at a time.
std::string Query(size_t n, size_t writeSize)
{
	if (writeSize == 0)
		return "a=big&n=" + std::to_string(n);
	return "a=pieces&n=" + std::to_string(n) + "&piece=" + std::to_string(writeSize);
}

class AnswerRecords : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Through the server parameter, as an operator sets it; the port reads
		// its bounds when it opens, and connections take them when accepted.
		Quenlix& server = test_support::ProcessServer(4096, LL_DEBUG);
		server.SetParameter("fcgi_output_buffer", std::to_string(kOutputBuffer));
		server.SetParameter("fcgi_send_timeout", "10");
		TheEnv();
		TheEnv().listener->SetLimits(FcgiLimitsFromParameters(server));
	}
	void SetUp() override
	{
		ASSERT_FALSE(TheEnv().listener->failed);
		ASSERT_TRUE(WaitForClients(0));
	}

	// Checks the records of request `id` in `records` from `at` on: STDOUT
	// records of the lengths given holding `want`, then the empty STDOUT and
	// STDERR records and END_REQUEST. Returns the index after END_REQUEST.
	static size_t ExpectAnswer(const std::vector<FcgiRecord>& records, size_t at, uint16_t id,
		const std::vector<size_t>& lengths, const std::string& want)
	{
		std::string got;
		size_t i = at;
		for (size_t r = 0; r < lengths.size(); ++r, ++i)
		{
			if (i >= records.size())
			{
				ADD_FAILURE() << "only " << r << " of " << lengths.size() << " STDOUT records of request " << id;
				return records.size();
			}
			EXPECT_EQ(records[i].version, 1);
			EXPECT_EQ(records[i].id, id) << "record " << i;
			EXPECT_EQ(records[i].type, kStdout) << "record " << i;
			EXPECT_EQ(records[i].content.size(), lengths[r]) << "STDOUT record " << r << " of request " << id;
			EXPECT_LE(records[i].content.size(), 65535u);
			got += records[i].content;
		}
		EXPECT_TRUE(got == want) << "STDOUT of request " << id << ": " << got.size() << " bytes, want " << want.size();
		const struct
		{
			uint8_t type;
			std::string content;
		} end[] = {{kStdout, ""}, {kStderr, ""}, {kEnd, std::string(8, '\0')}};
		for (const auto& e : end)
		{
			if (i >= records.size())
			{
				ADD_FAILURE() << "request " << id << " not ended";
				return records.size();
			}
			EXPECT_EQ(records[i].id, id) << "record " << i;
			EXPECT_EQ(records[i].type, e.type) << "record " << i << " of request " << id;
			EXPECT_EQ(records[i].content, e.content) << "record " << i << " of request " << id;
			++i;
		}
		return i;
	}
};

struct SizeCase
{
	size_t stdoutBytes;  // with the 42-byte header
	size_t writeSize;    // 0: cached, sent when the action ends
};

// Around one piece, and around the output buffer counted in STDOUT bytes and
// in wire bytes: an answer of s STDOUT bytes in r records takes s + 8 r + 32
// bytes, so 65440 bytes in 8 records are 65536.
const size_t kSizes[] = {kHtml.size(), 8191, 8192, 8193, 16383, 16384, 16385, 65439, 65440, 65441,
	kOutputBuffer - 1, kOutputBuffer, kOutputBuffer + 1, 2 * kOutputBuffer, 300000};
const size_t kWriteSizes[] = {0, 8192, 10000};

TEST_F(AnswerRecords, AnswersAroundThePieceSizeArriveAsWritten)
{
	for (size_t writeSize : kWriteSizes)
	{
		for (size_t stdoutBytes : kSizes)
		{
			if (stdoutBytes > 3 * kPiece)
				continue;
			const size_t n = stdoutBytes - kHtml.size();
			SCOPED_TRACE(Query(n, writeSize));
			RawFcgiConnection c(Port());
			ASSERT_TRUE(c.Send(Request(1, Query(n, writeSize), false)));
			const std::vector<FcgiRecord> records = c.ReadUntilEnd(1, 10000);
			EXPECT_EQ(ExpectAnswer(records, 0, 1, ExpectedStdoutLengths(n, writeSize), kHtml + Pattern(n)), records.size())
				<< "records after END_REQUEST";
			EXPECT_TRUE(c.ReadFor(200).empty()) << "records after END_REQUEST";
			EXPECT_TRUE(c.WaitClosed(3000));
		}
	}
}

TEST_F(AnswerRecords, AnswersAroundTheOutputBufferArriveWholeFromAFullSocket)
{
	for (size_t writeSize : {size_t(0), size_t(10000)})
	{
		for (size_t stdoutBytes : kSizes)
		{
			if (stdoutBytes < 65439)
				continue;
			const size_t n = stdoutBytes - kHtml.size();
			SCOPED_TRACE(Query(n, writeSize));
			// The same answer, pipelined, more often than the sockets of both
			// ends take while the peer does not read: the copy that meets the
			// full socket leaves the rest of itself with the connection, and
			// the following ones wait for it to go out.
			const uint16_t copies = static_cast<uint16_t>(kSocketsHold / stdoutBytes + 2);
			std::string packet;
			for (uint16_t id = 1; id <= copies; ++id)
				packet += Request(id, Query(n, writeSize), id != copies);
			RawFcgiConnection c(Port());
			TheEnv().server->GetAndResetRequestCount();
			ASSERT_TRUE(c.Send(packet));
			// The peer reads once the host has run a request and given the
			// connection back with requests left: a thread holds it from one
			// request to the next until an answer waits for the peer. (Should
			// the sockets ever take every answer, nothing waits: it reads then.)
			unsigned run = 0;
			ASSERT_TRUE(test_support::WaitUntil([&] {
				run += TheEnv().server->GetAndResetRequestCount();
				return (run >= 1 && TheEnv().listener->NextDeadline() != INT64_MAX) || run >= copies;
			}));
			const std::vector<FcgiRecord> records = c.ReadUntilEnd(copies, 20000);
			const std::vector<size_t> lengths = ExpectedStdoutLengths(n, writeSize);
			const std::string want = kHtml + Pattern(n);
			size_t at = 0;
			for (uint16_t id = 1; id <= copies && at < records.size(); ++id)
				at = ExpectAnswer(records, at, id, lengths, want);
			EXPECT_EQ(at, records.size()) << "records after the last END_REQUEST";
			EXPECT_TRUE(HasEndRequest(records, copies));
			EXPECT_TRUE(c.ReadFor(200).empty()) << "records after the last END_REQUEST";
			EXPECT_TRUE(c.WaitClosed(3000));
		}
	}
}
}  // namespace
