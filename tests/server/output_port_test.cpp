// Per-thread output seen from the FastCGI port: a nested call inside an
// action, and a peer that stops reading while others are served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/wait_until.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;
using namespace fcgi_test;

const std::string kHtml = "Content-type: text/html; charset=UTF-8\r\n\r\n";

std::string Request(uint16_t id, const std::string& query)
{
	return BeginRequest(id, 1, 0) + Params(id, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}) + Params(id, {}) +
		Stdin(id, "");
}

// "nest": writes a line, runs "echo" through ExecuteToString and writes what
// it answered after "inner:".
class NestAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"nest"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		IServer& server = *TheServer();
		if (GET[u"type"] == u"plain")
			server.SetContentType(tid, "text/plain");
		WStrMap innerGet = {{u"from", u"inside"}}, innerPost;
		StrMap innerParams;
		const std::string inner = server.ExecuteToString(u"echo", u"", innerGet, innerPost, innerParams);
		server.Write(tid, "inner:" + inner);
	}
};

// A FastCGI client with a small receive buffer, so that a large answer soon
// fills what the sockets hold.
class SlowPeer
{
public:
	explicit SlowPeer(uint16_t port)
	{
		socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		const int small = 4096;
		::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = htons(port);
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
		{
			::close(socket_);
			socket_ = -1;
		}
	}
	~SlowPeer()
	{
		if (socket_ >= 0)
			::close(socket_);
	}
	bool Send(const std::string& bytes)
	{
		return socket_ >= 0 && ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
			static_cast<ssize_t>(bytes.size());
	}
	// Bytes of the answer that have reached this end and wait to be read.
	int Waiting() const
	{
		int waiting = 0;
		return socket_ >= 0 && ::ioctl(socket_, FIONREAD, &waiting) == 0 ? waiting : 0;
	}
	// Reads until the END_REQUEST of id, the peer's close, or timeoutMs.
	std::vector<FcgiRecord> ReadUntilEnd(uint16_t id, int timeoutMs)
	{
		std::string bytes;
		std::vector<FcgiRecord> records;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (socket_ >= 0 && !HasEndRequest(records, id) && std::chrono::steady_clock::now() < deadline)
		{
			pollfd p = {socket_, POLLIN, 0};
			if (::poll(&p, 1, 100) <= 0)
				continue;
			char buffer[65536];
			const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
			if (n <= 0)
				break;
			bytes.append(buffer, static_cast<size_t>(n));
			std::string rest;
			for (FcgiRecord& record : ParseRecords(bytes, &rest))
				records.push_back(std::move(record));
			bytes.swap(rest);
		}
		return records;
	}

private:
	int socket_ = -1;
};

class OutputPort : public testing::Test
{
protected:
	void SetUp() override
	{
		static bool registered = [] {
			TheEnv().server->RegisterAction(new NestAction);
			return true;
		}();
		(void)registered;
		ASSERT_FALSE(TheEnv().listener->failed);
		ASSERT_TRUE(WaitForClients(0));
	}
};

TEST_F(OutputPort, ANestedCallLeavesTheOuterAnswerItsHeader)
{
	const struct
	{
		const char* query;
		std::string header;
	} cases[] = {
		{"a=nest", kHtml},
		{"a=nest&type=plain", "Content-type: text/plain\r\n\r\n"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.query);
		RawFcgiConnection connection(Port());
		ASSERT_TRUE(connection.Send(Request(1, c.query)));
		const std::vector<FcgiRecord> records = connection.ReadUntilEnd(1);
		ASSERT_TRUE(HasEndRequest(records, 1));
		EXPECT_EQ(c.header + "inner:" + kHtml + "GET from=inside\n", StdoutOf(records, 1));
	}
}

TEST_F(OutputPort, APeerThatStopsReadingHoldsUpNoOtherAnswer)
{
	// Far more than the socket buffers of both ends hold (the peer's is made
	// small): the answer cannot end before the peer reads, and the peer reads
	// only after the others were answered. Its first bytes have arrived, so
	// its action runs and its answer is stuck behind the full buffers.
	const size_t kBig = 4u << 20;
	SlowPeer slow(Port());
	ASSERT_TRUE(slow.Send(Request(1, "a=big&n=" + std::to_string(kBig))));
	ASSERT_TRUE(test_support::WaitUntil([&] { return slow.Waiting() > 0; }));

	for (int i = 0; i < 10; ++i)
	{
		// Held up by the slow peer, this answer would never come: the peer
		// reads only after the loop.
		RawFcgiConnection fast(Port());
		ASSERT_TRUE(fast.Send(Request(1, "a=echo&n=" + std::to_string(i))));
		const std::vector<FcgiRecord> records = fast.ReadUntilEnd(1, test_support::kHangMs);
		ASSERT_TRUE(HasEndRequest(records, 1)) << "request " << i;
		EXPECT_EQ(0u, StdoutOf(records, 1).find(kHtml + "GET a=echo\nGET n=" + std::to_string(i) + "\n"));
	}
	// The slow peer still gets its whole answer once it reads.
	const std::vector<FcgiRecord> records = slow.ReadUntilEnd(1, test_support::kHangMs);
	ASSERT_TRUE(HasEndRequest(records, 1)) << records.size() << " records";
	EXPECT_EQ(kHtml.size() + kBig, StdoutOf(records, 1).size());
}
}  // namespace
