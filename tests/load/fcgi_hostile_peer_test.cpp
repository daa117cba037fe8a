// The FastCGI port against peers that hold it up: peers that never read their
// answers, idle and half-sent connections, bodies announced huge, forms of
// many fields, a 1 GiB body, a 100 MiB upload through nginx, multiplexed
// requests in one packet, records that cannot be what they say, and floods of
// parameters and request ids on 100 connections. Each case is checked as a
// peer sees it: what it is answered, when its connection is closed, and that a
// probe client beside it is answered all the while. Afterwards the host's
// descriptors and memory are back where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/interface/IFile.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "tests/load/load_env.h"
#include "tests/load/load_probe.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/file_text.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/tools/fcgi_raw_client.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"

namespace
{
using namespace load_test;
using namespace fcgi_records;
// Sum of the bytes, to compare an upload with what was sent.
uint32_t Checksum(uint32_t sum, const char* data, size_t n)
{
	for (size_t i = 0; i < n; ++i)
		sum = sum * 31 + static_cast<unsigned char>(data[i]);
	return sum;
}

// "files": reads the uploads f0 .. f<n-1>, removes them as a plug-in must, and
// answers "parts <found> bytes <total> sum <checksum of all, in order>".
class FilesAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"files"; }
	void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap& PARAMS) override
	{
		const int n = std::atoi(Utf8(GET, u"n").c_str());
		const POSTFILE_KEY key = std::atoi(PARAMS["POSTFILEKEY"].c_str());
		int found = 0;
		uint64_t bytes = 0;
		uint32_t sum = 0;
		std::vector<std::u16string> names;
		std::string buffer(1 << 20, '\0');
		for (int i = 0; i < n; ++i)
		{
			PostFileEntry entry = TheServer()->FindPostFile(key, "f" + std::to_string(i));
			if (entry.file == nullptr)
				continue;
			++found;
			for (unsigned got; (got = entry.file->Read(&buffer[0], static_cast<unsigned>(buffer.size()))) > 0;)
			{
				bytes += got;
				sum = Checksum(sum, buffer.data(), got);
			}
			names.push_back(entry.file->GetNameWide());
		}
		TheServer()->ReleasePostFiles(key);
		for (const std::u16string& name : names)
			TheServer()->RemoveFile(name);
		std::string answer = "parts " + std::to_string(found) + " bytes " + std::to_string(bytes) + " sum " + std::to_string(sum);
		if (GET.count(u"cl") != 0)
			answer += PARAMS["CONTENT_LENGTH"].empty() ? " no length" : " length " + PARAMS["CONTENT_LENGTH"];
		Answer(tid, answer);
	}
};

// Sends STDIN records of one request as the bytes are added, a megabyte at a
// time, so that no body is ever held whole by the sender.
class StdinStream
{
public:
	StdinStream(RawFcgiConnection& connection, uint16_t id) : connection_(connection), id_(id) {}
	bool Add(const std::string& bytes)
	{
		pending_ += bytes;
		while (pending_.size() >= 65535)
		{
			out_ += Record(kStdin, id_, pending_.substr(0, 65535));
			pending_.erase(0, 65535);
		}
		return out_.size() < (1u << 20) || Flush();
	}
	bool Finish()
	{
		if (!pending_.empty())
			out_ += Record(kStdin, id_, pending_);
		pending_.clear();
		out_ += Record(kStdin, id_, "");
		return Flush();
	}

private:
	bool Flush()
	{
		const bool ok = connection_.Send(out_);
		out_.clear();
		return ok;
	}
	RawFcgiConnection& connection_;
	const uint16_t id_;
	std::string pending_;
	std::string out_;
};

std::string Begin(uint16_t id, const std::string& query, const std::vector<std::pair<std::string, std::string>>& more = {})
{
	std::vector<std::pair<std::string, std::string>> params = {{"QUERY_STRING", query}};
	params.insert(params.end(), more.begin(), more.end());
	return BeginRequest(id, 1, 1) + Params(id, params) + Params(id, {});
}

// Short bounds so that each case takes seconds.
FcgiLimits TestLimits()
{
	FcgiLimits limits;
	limits.sendTimeoutMs = 1000;
	limits.idleTimeoutMs = 1000;
	limits.requestTimeoutMs = 2000;
	limits.bodyTimeoutMs = 2000;
	return limits;
}

class HostilePeerTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// More workers than hostile peers: each of them holds a worker until
		// its time-out, and the probe needs one meanwhile.
		setenv("WENDRO_LOAD_WORKERS", "8", 0);
		// The soft descriptor limit up to the hard one, as the start-up does.
		RaiseOpenFileLimit();
		static const bool registered = [] {
			TheEnv().server->RegisterAction(new FilesAction);
			return true;
		}();
		(void)registered;
	}
	void SetUp() override
	{
		TheEnv().listener->SetLimits(TestLimits());
		TheEnv().server->SetTempDir(Utf8ToWide(temp_.path()));
		ASSERT_TRUE(WaitForNoClients());
		WarmUp();
		descriptorsBefore_ = OpenDescriptors();
		rssBefore_ = ResidentKiB();
	}
	void TearDown() override
	{
		EXPECT_TRUE(WaitForNoClients()) << TotalClients() << " connections left";
		EXPECT_EQ(WaitForDescriptors(descriptorsBefore_), descriptorsBefore_) << DescriptorList();
		const long rss = ResidentKiB();
		// Memory back near its start: far less than any body of these cases.
		EXPECT_LT(rss - rssBefore_, 16 * 1024) << "VmRSS " << rssBefore_ << " -> " << rss << " KiB";
		EXPECT_EQ(ListFolder(temp_.path()), std::vector<std::string>{}) << "temporary files left";
		TheEnv().server->SetTempDir(u"");
		TheEnv().listener->SetLimits(TestLimits());
	}
	// Threads and allocator warmed up, so that the figures before are steady.
	static void WarmUp()
	{
		Probe probe;
		EXPECT_TRUE(probe.WaitForAnswers(10));
		probe.Stop();
		WaitForNoClients();
	}

	TempFolder temp_;
	int descriptorsBefore_ = 0;
	long rssBefore_ = 0;
};

TEST_F(HostilePeerTest, PeersThatNeverReadAreCutAtTheSendTimeOut)
{
	// Answers far larger than the socket buffers, never read: the host must
	// give up on them after its 1 s, not hold a worker.
	const Clock::time_point start = Clock::now();
	std::vector<std::unique_ptr<RawFcgiConnection>> peers;
	for (int p = 0; p < 5; ++p)
	{
		peers.emplace_back(new RawFcgiConnection(Port()));
		ASSERT_TRUE(peers.back()->Send(Begin(1, "a=big&n=64000000") + Stdin(1, "")));
	}
	ASSERT_TRUE(test_support::WaitUntil([&] { return TotalClients() >= peers.size(); }));
	{
		Probe probe;
		EXPECT_TRUE(probe.WaitForAnswers(10)) << "the probe is held behind the peers";
		probe.Expect("beside 5 peers that never read");
	}
	// Each time-out runs from the peer's last progress, which came after
	// start: none is cut sooner, however slow the machine.
	ASSERT_TRUE(test_support::WaitUntil([&] { return TotalClients() < peers.size(); }));
	const int64_t firstCutMs = MsSince(start);
	EXPECT_GE(firstCutMs, TestLimits().sendTimeoutMs) << "a peer cut before the send time-out";
	// Without the send time-out only the request time-out would cut them.
	ASSERT_TRUE(WaitForNoClients(test_support::kHangMs)) << TotalClients() << " peers not cut at the send time-out";
	// Only now read: what the host had queued, then its close. A connection
	// still open would go on with the answer instead.
	for (auto& c : peers)
		EXPECT_TRUE(c->WaitClosed(test_support::kHangMs)) << "connection of a non-reading peer kept open";
	std::cout << "5 peers that never read: first cut after " << firstCutMs << " ms, all after " << MsSince(start)
			  << " ms\n";
}

// Small answers, many of them, never read: once the socket is full the worker
// waits in a send, and nothing else may wait with it.
TEST_F(HostilePeerTest, APeerThatPipelinesAndNeverReadsHoldsUpOnlyItself)
{
	Probe probe;
	RawFcgiConnection c(Port());
	std::string packet;
	for (uint16_t id = 1; id <= 4000; ++id)
		packet += Begin(id, "a=load&n=" + Filler(2000)) + Stdin(id, "");
	const Clock::time_point start = Clock::now();
	c.Send(packet);  // fails once the host has given up on the connection
	EXPECT_TRUE(probe.WaitForAnswers(20));
	probe.Expect("beside a peer that pipelines and never reads");
	EXPECT_TRUE(c.WaitClosed(test_support::kHangMs));
	std::cout << "a peer that pipelines and never reads: closed after " << MsSince(start) << " ms\n";
}

TEST_F(HostilePeerTest, IdleAndUnfinishedConnectionsAreClosedAndOthersServed)
{
	std::vector<std::unique_ptr<RawFcgiConnection>> idle;
	for (int i = 0; i < 1100; ++i)
	{
		idle.emplace_back(new RawFcgiConnection(Port()));
		ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
	}
	// Half-sent requests, and one that trickles a byte every 200 ms and so
	// never falls idle.
	std::vector<std::unique_ptr<RawFcgiConnection>> unfinished;
	const std::string request = Begin(1, "a=load&n=1") + Stdin(1, "x");
	for (size_t cut : {size_t(3), size_t(20), request.size() - 1})
	{
		unfinished.emplace_back(new RawFcgiConnection(Port()));
		ASSERT_TRUE(unfinished.back()->Send(request.substr(0, cut)));
	}
	RawFcgiConnection trickler(Port());
	const Clock::time_point start = Clock::now();
	// All of them held by the host before the probe starts, unless its idle
	// time-out has begun to close them meanwhile on a slow machine.
	ASSERT_TRUE(test_support::WaitUntil([&] {
		return TotalClients() >= idle.size() + unfinished.size() + 1 || idle.front()->WaitClosed(0);
	}));
	std::thread trickle([&] {
		for (size_t i = 0; i < request.size() - 1 && MsSince(start) < 6000; ++i)
		{
			if (!trickler.Send(request.substr(i, 1)))
				return;
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
		}
	});
	Probe probe;
	EXPECT_TRUE(probe.WaitForAnswers(10));
	probe.Expect("beside 1,100 idle connections");

	for (size_t i = 0; i < idle.size(); ++i)
		ASSERT_TRUE(idle[i]->WaitClosed(test_support::kHangMs)) << "idle connection " << i << " still open";
	const int64_t idleClosed = MsSince(start);
	for (auto& c : unfinished)
		EXPECT_TRUE(c->WaitClosed(test_support::kHangMs)) << "unfinished request still open";
	EXPECT_TRUE(trickler.WaitClosed(test_support::kHangMs)) << "trickled request still open";
	const int64_t unfinishedClosed = MsSince(start);
	trickle.join();
	EXPECT_GE(unfinishedClosed, 1900) << "unfinished requests closed before their time-out";
	std::cout << "1,100 idle connections closed after " << idleClosed << " ms, unfinished requests after "
			  << unfinishedClosed << " ms\n";
}

TEST_F(HostilePeerTest, RequestsAnnouncingHugeBodiesClaimNoMemory)
{
	RssPeak peak;
	std::vector<std::unique_ptr<RawFcgiConnection>> peers;
	for (int i = 0; i < 60; ++i)
	{
		peers.emplace_back(new RawFcgiConnection(Port()));
		ASSERT_TRUE(peers.back()->Send(Begin(1, "a=load&n=1", {{"CONTENT_LENGTH", "536870912"}}) +
			Record(kStdin, 1, Filler(100))));
	}
	Probe probe;
	EXPECT_TRUE(probe.WaitForAnswers(10));
	probe.Expect("beside 60 requests announcing 512 MiB");
	const long rssPeak = peak.Stop();
	EXPECT_LT(rssPeak - rssBefore_, 16 * 1024) << "VmRSS peak " << rssPeak << " KiB, before " << rssBefore_;
	std::cout << "60 requests announcing 512 MiB: VmRSS " << rssBefore_ << " -> peak " << rssPeak << " KiB\n";
	peers.clear();
}

// name="f<i>" parts of `size` bytes each, delimited by B.
std::string Form(int parts, size_t size)
{
	std::string body;
	for (int i = 0; i < parts; ++i)
		body += "--B\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n" + Filler(size) + "\r\n";
	return body + "--B--\r\n";
}

TEST_F(HostilePeerTest, FormsOfManyFieldsAreBoundedAndHoldNoDescriptorPerField)
{
	const std::vector<std::pair<std::string, std::string>> multipart = {{"CONTENT_TYPE", "multipart/form-data; boundary=B"}};
	Probe probe;
	{
		// 10,000 fields, about 1.1 MB: refused, nothing stored.
		RawFcgiConnection c(Port());
		ASSERT_TRUE(c.Send(Begin(1, "a=files&n=10000", multipart) + Stdin(1, Form(10000, 60))));
		const auto records = c.ReadUntilEnd(1, 10000);
		EXPECT_TRUE(HasEndRequest(records, 1));
		const std::string out = StdoutOf(records, 1);
		EXPECT_EQ(out.substr(0, 10), "Status: 41") << out.substr(0, 200);
		EXPECT_NE(out.find("Error: Too many parts in the request body."), std::string::npos) << out.substr(0, 200);
	}
	{
		// 1,000 fields, the limit: every one reaches the action.
		RawFcgiConnection c(Port());
		const std::string body = Form(1000, 500);
		ASSERT_TRUE(c.Send(Begin(1, "a=files&n=1000", multipart) + Stdin(1, body)));
		const std::string out = StdoutOf(c.ReadUntilEnd(1, 10000), 1);
		std::string all;
		for (int i = 0; i < 1000; ++i)
			all += Filler(500);
		const std::string want = "parts 1000 bytes 500000 sum " + std::to_string(Checksum(0, all.data(), all.size()));
		EXPECT_NE(out.find(want), std::string::npos) << out.substr(0, 300);
	}
	probe.Expect("beside forms of 10,000 and 1,000 fields");
}

TEST_F(HostilePeerTest, AGibibyteBodyStreamsThroughAFileWithFlatMemory)
{
	FcgiLimits limits = TestLimits();
	limits.requestTimeoutMs = 120000;  // the body takes a few seconds on a small machine
	TheEnv().listener->SetLimits(limits);
	const uint64_t total = uint64_t(1) << 30;  // exactly the largest body allowed
	const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f0\"; filename=\"big.bin\"\r\n\r\n";
	const std::string tail = "\r\n--B--\r\n";
	const uint64_t content = total - head.size() - tail.size();

	RssPeak peak;
	Probe probe;
	const Clock::time_point start = Clock::now();
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(Begin(1, "a=files&n=1", {{"CONTENT_TYPE", "multipart/form-data; boundary=B"},
		{"CONTENT_LENGTH", std::to_string(total)}})));
	StdinStream body(c, 1);
	ASSERT_TRUE(body.Add(head));
	const std::string piece = Filler(1 << 20);
	uint32_t sum = 0;
	for (uint64_t sent = 0; sent < content;)
	{
		const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), content - sent));
		ASSERT_TRUE(body.Add(piece.substr(0, n)));
		sum = Checksum(sum, piece.data(), n);
		sent += n;
	}
	ASSERT_TRUE(body.Add(tail));
	ASSERT_TRUE(body.Finish());
	const std::string out = StdoutOf(c.ReadUntilEnd(1, 120000), 1);
	const int64_t ms = MsSince(start);
	probe.Expect("beside a 1 GiB body");
	const long rssPeak = peak.Stop();
	EXPECT_NE(out.find("parts 1 bytes " + std::to_string(content) + " sum " + std::to_string(sum)), std::string::npos)
		<< out.substr(0, 300);
	const long threshold = static_cast<long>(limits.bodySpillBytes / 1024);
	EXPECT_LT(rssPeak - rssBefore_, threshold * 3 / 2) << "VmRSS peak " << rssPeak << " KiB, before " << rssBefore_;
	std::cout << "1 GiB body in " << ms << " ms: VmRSS " << rssBefore_ << " -> peak " << rssPeak << " KiB\n";
}

TEST_F(HostilePeerTest, ABodyPastTheLimitIsReadToItsEndThenRefusedAndItsConnectionKept)
{
	FcgiLimits limits = TestLimits();
	limits.maxBodyBytes = 32 << 20;
	TheEnv().listener->SetLimits(limits);
	RawFcgiConnection c(Port());
	ASSERT_TRUE(c.Send(Begin(1, "a=load&n=1")));
	StdinStream body(c, 1);
	const std::string piece = Filler(1 << 20);
	// The host reads the whole body (dropping what is past the limit), so
	// that its answer finds the web server listening.
	for (int i = 0; i < 64; ++i)
		ASSERT_TRUE(body.Add(piece)) << i;
	body.Finish();
	const auto records = c.ReadUntilEnd(1, 5000);
	const std::string out = StdoutOf(records, 1);
	EXPECT_NE(out.find("Status: 413"), std::string::npos) << out.substr(0, 200);
	EXPECT_NE(out.find("Error: Request body too large."), std::string::npos) << out.substr(0, 200);
	EXPECT_TRUE(HasEndRequest(records, 1));
	// The request asked to keep the connection, and the stream is in step.
	ASSERT_TRUE(c.Send(Begin(2, "a=load&n=1") + Stdin(2, "")));
	EXPECT_TRUE(HasEndRequest(c.ReadUntilEnd(2, 5000), 2));
}

// Through nginx, which stores the upload and then passes it on at full speed.
TEST_F(HostilePeerTest, AHundredMebibyteUploadThroughNginxKeepsMemoryFlat)
{
	NginxOptions o;
	o.backendPort = Port();
	o.keepConnection = false;
	o.upstreamKeepalive = 0;
	NginxInstance nginx(o);
	ASSERT_TRUE(nginx.ok()) << nginx.error();

	const size_t content = size_t(100) << 20;
	const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f0\"; filename=\"up.bin\"\r\n\r\n";
	const std::string tail = "\r\n--B--\r\n";
	const int socket = platform::CreateTcpSocket();
	ASSERT_TRUE(platform::Connect(socket, platform::ResolveIPv4("127.0.0.1"), nginx.port()));
	auto sendAll = [socket](const std::string& bytes) {
		for (size_t sent = 0; sent < bytes.size();)
		{
			const long n = platform::SendSome(socket, bytes.data() + sent, bytes.size() - sent);
			if (n <= 0)
				return false;
			sent += static_cast<size_t>(n);
		}
		return true;
	};
	RssPeak peak;
	ASSERT_TRUE(sendAll("POST /?a=files&n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
		"Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
		std::to_string(head.size() + content + tail.size()) + "\r\n\r\n" + head));
	const std::string piece = Filler(1 << 20);
	uint32_t sum = 0;
	for (size_t sent = 0; sent < content; sent += piece.size())
	{
		ASSERT_TRUE(sendAll(piece));
		sum = Checksum(sum, piece.data(), piece.size());
	}
	ASSERT_TRUE(sendAll(tail));
	std::string answer;
	char buffer[65536];
	while (platform::WaitReadable(socket, 30000) == platform::WaitResult::Ready)
	{
		const long n = platform::ReceiveSome(socket, buffer, sizeof(buffer));
		if (n <= 0)
			break;
		answer.append(buffer, static_cast<size_t>(n));
	}
	platform::CloseSocket(socket);
	const long rssPeak = peak.Stop();
	EXPECT_NE(answer.find("parts 1 bytes " + std::to_string(content) + " sum " + std::to_string(sum)), std::string::npos)
		<< answer.substr(0, 300);
	const long threshold = static_cast<long>(TheEnv().listener->Limits().bodySpillBytes / 1024);
	EXPECT_LT(rssPeak, rssBefore_ + threshold * 3 / 2) << "VmRSS peak " << rssPeak << " KiB, idle " << rssBefore_;
	std::cout << "100 MiB upload through nginx: VmRSS idle " << rssBefore_ << " -> peak " << rssPeak << " KiB\n";
}

TEST_F(HostilePeerTest, EveryRequestOfOnePacketIsAnswered)
{
	// Two in one packet; then 200 multiplexed on one connection.
	for (uint16_t count : {uint16_t(2), uint16_t(200)})
	{
		RawFcgiConnection c(Port());
		std::string packet;
		for (uint16_t id = 1; id <= count; ++id)
			packet += Begin(id, "a=load&n=" + std::to_string(id)) + Stdin(id, "");
		const Clock::time_point start = Clock::now();
		ASSERT_TRUE(c.Send(packet));
		std::vector<FcgiRecord> records;
		while (MsSince(start) < 5000 && !HasEndRequest(records, count))
		{
			std::vector<FcgiRecord> more = c.ReadFor(50);
			records.insert(records.end(), more.begin(), more.end());
		}
		for (uint16_t id = 1; id <= count; ++id)
		{
			EXPECT_TRUE(HasEndRequest(records, id)) << "request " << id << " of " << count;
			const std::string out = StdoutOf(records, id);
			const std::string want = "ok " + std::to_string(id);
			EXPECT_EQ(out.substr(out.size() < want.size() ? 0 : out.size() - want.size()), want);
		}
		std::cout << count << " requests of one packet answered in " << MsSince(start) << " ms\n";
	}
}

TEST_F(HostilePeerTest, AMalformedRecordClosesTheConnection)
{
	const struct
	{
		const char* name;
		std::string bytes;
	} cases[] = {
		{"a name-value length past its record", BeginRequest(1, 1, 1) +
			Record(kParams, 1, std::string("\x01\xC8", 2) + "N1234567") + Params(1, {}) + Stdin(1, "")},
		{"a BEGIN_REQUEST of 7 bytes", Record(kBegin, 1, std::string("\x00\x01\x01\0\0\0\0", 7)) + Params(1, {}) +
			Stdin(1, "")},
	};
	// Time-outs that no run reaches: a close within the hang bound is the
	// malformed record's, never a time-out's.
	FcgiLimits limits = TestLimits();
	limits.sendTimeoutMs = limits.idleTimeoutMs = limits.requestTimeoutMs = limits.bodyTimeoutMs = 600000;
	TheEnv().listener->SetLimits(limits);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		RawFcgiConnection conn(Port());
		ASSERT_TRUE(conn.Send(c.bytes));
		EXPECT_TRUE(conn.WaitClosed(test_support::kHangMs));
	}
}
// A PARAMS record of id full of distinct 4-byte pairs (2-byte names, empty
// values): the costliest form for a decoder that keeps every pair.
std::string TinyPairsRecord(uint16_t id)
{
	std::string content;
	for (unsigned n = 0; content.size() + 4 <= 65532; ++n)
	{
		content += std::string("\x02\x00", 2);
		content += static_cast<char>('A' + n % 52);
		content += static_cast<char>('A' + (n / 52) % 52);
	}
	return Record(kParams, id, content);
}

// Three kinds of peers that claim header memory, a third of the connections
// each: one request whose parameters flood on, 65,535 ids each with a
// parameter begun, and 16 ids of 100 KB of parameters each. Every one is
// closed at its bound with one log line, the probe is answered in time all
// the while, and the memory stays near what the bounds allow and comes back.
TEST_F(HostilePeerTest, ParameterFloodsAndManyIdsOn100ConnectionsAreBounded)
{
	const int kConnections = 100;
	const int kRounds = std::max(3, Bound("WENDRO_LOAD_PARAMS_ROUNDS", 4));
	const size_t maxParams = FcgiLimits().maxParamsBytes;
	const std::string flood = TinyPairsRecord(1);
	std::string manyIds;
	for (uint32_t id = 1; id <= 65535; ++id)
		manyIds += BeginRequest(static_cast<uint16_t>(id), 1, 1) + Params(static_cast<uint16_t>(id), {{"A", "1"}});
	std::string largeIds;
	for (uint16_t id = 1; id <= 16; ++id)
		largeIds += BeginRequest(id, 1, 1) + Params(id, {{"HTTP_X", Filler(50000)}}) + Params(id, {{"HTTP_Y", Filler(50000)}});

	const long rssStart = rssBefore_;
	std::vector<long> rssAfter;
	std::unique_ptr<Probe> probe;
	RssPeak peak;
	for (int round = 0; round < kRounds; ++round)
	{
		// The first round grows the heap by what the bounds allow (some
		// 100 MB of fresh pages at once, which stalls every thread of the
		// process for a moment); the probe times the rounds after it.
		if (round == 1)
			probe = std::make_unique<Probe>();
		const int logged = test_support::CountLoggedContaining(*TheEnv().server, "FastCGI connection closed: ", LL_WARNING);
		std::atomic<int> closed{0};
		// Four threads, each feeding its connections in turn a record's worth
		// at a time: all of them open and sending at once, without a hundred
		// runnable threads crowding out the probe on a small machine.
		const int kThreads = 4;
		const int kEach = kConnections / kThreads;
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; ++t)
		{
			threads.emplace_back([&, t] {
				struct Peer
				{
					std::unique_ptr<RawFcgiConnection> connection;
					const std::string* script;  // null: the flood
					size_t sent;
					bool sending;
				};
				std::vector<Peer> peers;
				for (int p = t * kEach; p < t * kEach + kEach; ++p)
				{
					auto c = std::make_unique<RawFcgiConnection>(Port());
					const bool ok = c->connected() && (p % 3 != 0 || c->Send(BeginRequest(1, 1, 1)));
					peers.push_back({std::move(c), p % 3 == 0 ? nullptr : p % 3 == 1 ? &manyIds : &largeIds, 0, ok});
				}
				for (bool any = true; any;)
				{
					any = false;
					for (Peer& peer : peers)
					{
						if (!peer.sending)
							continue;
						// Sends until the host closes; never more than 8 bounds' worth.
						const size_t total = peer.script != nullptr ? peer.script->size() : 8 * maxParams;
						const bool ok = peer.script != nullptr ? peer.connection->Send(peer.script->substr(peer.sent, flood.size()))
															   : peer.connection->Send(flood);
						peer.sent += flood.size();
						peer.sending = ok && peer.sent < total;
						any = any || peer.sending;
					}
					// A turn of all of them, then room for the others on a
					// machine of two cores.
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				}
				for (Peer& peer : peers)
					if (peer.connection->WaitClosed(5000))
						++closed;
			});
		}
		for (std::thread& thread : threads)
			thread.join();
		EXPECT_EQ(closed.load(), kConnections) << "round " << round;
		ASSERT_TRUE(WaitForNoClients());
		EXPECT_EQ(test_support::CountLoggedContaining(*TheEnv().server, "FastCGI connection closed: ", LL_WARNING),
			logged + kConnections)
			<< "round " << round;
		rssAfter.push_back(ResidentKiB());
	}
	// Each round has the host take in and drop some 100 MB of parameters on
	// the probe's cores; on two cores that alone stretches a probe answer past
	// the usual bound now and then (129 ms seen on two cores, 365 ms on eight
	// beside the rest of the test run). A worker held by a flooding peer would
	// show as seconds or as failed answers, so ten times the bound still tells.
	probe->Expect("beside 100 connections flooding parameters and ids", 10 * ProbeBoundMs());
	const long rssPeak = peak.Stop();
	// Each connection holds at most the bound of parameter bytes (and room
	// for them) besides its record buffer: twice that for all of them.
	const long bound = static_cast<long>(2 * kConnections * maxParams / 1024);
	EXPECT_LT(rssPeak - rssStart, bound) << "VmRSS peak " << rssPeak << " KiB, before " << rssStart;
	// What the connections held is free again once they are closed, but the
	// allocator keeps most of it for later use (its arenas, one per worker,
	// return little): the memory after each round stays within what the
	// bounds allow, and later rounds reuse it rather than add a round's worth.
	for (size_t r = 0; r < rssAfter.size(); ++r)
		EXPECT_LT(rssAfter[r] - rssStart, bound) << "VmRSS after round " << r << ": " << rssAfter[r] << " KiB";
	EXPECT_LT(rssAfter.back() - rssAfter[1], bound / 4) << "VmRSS after the second round " << rssAfter[1]
														<< " KiB, after the last " << rssAfter.back();
	// What the fixture finds left at its end comes on top of that.
	rssBefore_ = std::max(rssBefore_, *std::max_element(rssAfter.begin(), rssAfter.end()));
	std::cout << kRounds << " rounds of 100 parameter floods: VmRSS " << rssStart << " -> peak " << rssPeak
			  << " KiB, after the rounds";
	for (long r : rssAfter)
		std::cout << " " << r;
	std::cout << " KiB\n";
}
// STDIN records of n bytes of the filler for id, the body not ended.
std::string UnendedBody(uint16_t id, size_t n)
{
	const std::string bytes = Filler(n);
	std::string records;
	for (size_t at = 0; at < n; at += 65535)
		records += Record(kStdin, id, bytes.substr(at, 65535));
	return records;
}

// Bytes of the files in a folder.
uint64_t FolderBytes(const std::string& folder)
{
	uint64_t bytes = 0;
	for (const std::string& name : ListFolder(folder))
	{
		std::error_code error;
		const uintmax_t size = std::filesystem::file_size(folder + "/" + name, error);
		bytes += error ? 0 : size;
	}
	return bytes;
}

// The most files seen in a folder while it runs, sampled every 2 ms.
class FilesPeak
{
public:
	explicit FilesPeak(const std::string& folder)
		: thread_([this, folder] {
			  while (!stop_)
			  {
				  peak_ = std::max(peak_.load(), ListFolder(folder).size());
				  std::this_thread::sleep_for(std::chrono::milliseconds(2));
			  }
		  })
	{
	}
	~FilesPeak() { Stop(); }
	size_t Stop()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
		return peak_;
	}

private:
	std::atomic<bool> stop_{false};
	std::atomic<size_t> peak_{0};
	std::thread thread_;
};

// Bodies without CONTENT_LENGTH that never end, each just under the spill
// size, 16 on each of 6 connections: memory holds no more of them than the
// bounds of a connection and of the process allow, the rest go to files.
TEST_F(HostilePeerTest, UnendedBodiesOfManyConnectionsHoldOnlyWhatTheMemoryBoundsAllow)
{
	FcgiLimits limits = TestLimits();
	limits.bodySpillBytes = 1 << 20;
	limits.bodyMemoryBytes = 4 << 20;
	limits.requestTimeoutMs = 30000;
	limits.bodyTimeoutMs = 30000;
	TheEnv().listener->SetLimits(limits);
	const int kConnections = 6, kRequests = 16;
	const size_t body = limits.bodySpillBytes - 1000;
	const uint64_t total = uint64_t(kConnections) * kRequests * body;

	RssPeak peak;
	Probe probe;
	std::vector<std::unique_ptr<RawFcgiConnection>> peers;
	for (int p = 0; p < kConnections; ++p)
	{
		peers.emplace_back(new RawFcgiConnection(Port()));
		for (uint16_t id = 1; id <= kRequests; ++id)
			ASSERT_TRUE(peers.back()->Send(Begin(id, "a=load&n=1") + UnendedBody(id, body)));
	}
	// Everything taken in: in memory or in the files.
	const Clock::time_point start = Clock::now();
	while (FolderBytes(temp_.path()) + TheEnv().listener->MemoryBudget().BodyBytesInMemory() < total && MsSince(start) < 30000)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_GE(FolderBytes(temp_.path()) + TheEnv().listener->MemoryBudget().BodyBytesInMemory(), total);
	EXPECT_LE(TheEnv().listener->MemoryBudget().BodyBytesInMemory(), limits.bodyMemoryBytes);
	EXPECT_LE(OpenDescriptors(), descriptorsBefore_ + kConnections * (kRequests + 1) + 8) << DescriptorList();
	probe.Expect("beside 96 bodies that never end");
	const long rssPeak = peak.Stop();
	const long bound = static_cast<long>(limits.bodyMemoryBytes / 1024) + 12 * 1024;
	EXPECT_LT(rssPeak - rssBefore_, bound) << "VmRSS peak " << rssPeak << " KiB, before " << rssBefore_;
	std::cout << kConnections << " connections of " << kRequests << " unended bodies: VmRSS " << rssBefore_
			  << " -> peak " << rssPeak << " KiB, " << TheEnv().listener->MemoryBudget().BodyBytesInMemory() << " bytes in memory\n";
	peers.clear();
}

// 16 requests on each of 40 connections, each announcing 500 MiB and sending
// a byte: a connection's bodies count together against the largest body, so
// each holds two bodies' files and its third request is refused. Its body
// never ends, so the 413 goes out once the refusal's time is up, and the
// connection is closed after it.
TEST_F(HostilePeerTest, RequestsAnnouncingHugeBodiesHoldTwoFilesPerConnection)
{
	FcgiLimits limits = TestLimits();
	limits.requestTimeoutMs = 30000;
	limits.bodyTimeoutMs = 30000;
	limits.refusalTimeoutMs = 2000;
	TheEnv().listener->SetLimits(limits);
	const int kConnections = 40;
	FilesPeak files(temp_.path());
	Probe probe;
	std::vector<std::unique_ptr<RawFcgiConnection>> peers;
	for (int p = 0; p < kConnections; ++p)
	{
		peers.emplace_back(new RawFcgiConnection(Port()));
		std::string packet;
		for (uint16_t id = 1; id <= 16; ++id)
			packet += Begin(id, "a=load&n=1", {{"CONTENT_LENGTH", "524288000"}}) + Record(kStdin, id, "x");
		ASSERT_TRUE(peers.back()->Send(packet));
	}
	int refused = 0;
	for (auto& c : peers)
	{
		const auto records = c->ReadUntilEnd(3, 20000);
		const std::string out = StdoutOf(records, 3);
		if (out.find("Status: 413") != std::string::npos && HasEndRequest(records, 3) && c->WaitClosed(10000))
			++refused;
	}
	probe.Expect("beside 40 connections of requests announcing 500 MiB");
	EXPECT_EQ(refused, kConnections);
	const size_t peakFiles = files.Stop();
	EXPECT_LE(peakFiles, size_t(2 * kConnections)) << "temporary files at once";
	std::cout << kConnections << " connections announcing 16 x 500 MiB: at most " << peakFiles << " files\n";
	peers.clear();
}

// Unfinished PARAMS just under the bound of one request on 200 connections:
// the process holds no more of them than its bound, and each connection that
// would pass it is closed with one line.
TEST_F(HostilePeerTest, UnfinishedParametersOfManyConnectionsAreBoundedTogether)
{
	FcgiLimits limits = TestLimits();
	limits.maxParamsBytes = 256 << 10;
	limits.paramsMemoryBytes = 8 << 20;
	limits.requestTimeoutMs = 30000;
	TheEnv().listener->SetLimits(limits);
	const int kConnections = 200;
	const std::string stream = Pair("HTTP_X", Filler(limits.maxParamsBytes - 100 - 10));
	std::string records;
	for (size_t at = 0; at < stream.size(); at += 65535)
		records += Record(kParams, 1, stream.substr(at, 65535));
	const int logged = test_support::CountLoggedContaining(*TheEnv().server, "fcgi_params_memory", LL_WARNING);

	RssPeak peak;
	Probe probe;
	std::vector<std::unique_ptr<RawFcgiConnection>> peers;
	for (int p = 0; p < kConnections; ++p)
	{
		peers.emplace_back(new RawFcgiConnection(Port()));
		peers.back()->Send(BeginRequest(1, 1, 1) + records);  // fails once the host has closed it
	}
	// Every connection either closed or holding its parameters.
	int closed = 0;
	const Clock::time_point start = Clock::now();
	for (auto& c : peers)
		if (c->WaitClosed(1))
			++closed;
	while (closed + static_cast<int>(TheEnv().listener->MemoryBudget().UnfinishedParamsBytes() / stream.size()) < kConnections && MsSince(start) < 20000)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		closed = 0;
		for (auto& c : peers)
			if (c->closedByPeer() || c->WaitClosed(1))
				++closed;
	}
	const int held = static_cast<int>(TheEnv().listener->MemoryBudget().UnfinishedParamsBytes() / stream.size());
	EXPECT_EQ(closed + held, kConnections);
	EXPECT_LE(TheEnv().listener->MemoryBudget().UnfinishedParamsBytes(), limits.paramsMemoryBytes);
	EXPECT_GE(closed, kConnections - static_cast<int>(limits.paramsMemoryBytes / stream.size()));
	EXPECT_EQ(test_support::CountLoggedContaining(*TheEnv().server, "fcgi_params_memory", LL_WARNING), logged + closed);
	probe.Expect("beside 200 connections of unfinished parameters");
	const long rssPeak = peak.Stop();
	const long bound = static_cast<long>(2 * limits.paramsMemoryBytes / 1024) + 12 * 1024;
	EXPECT_LT(rssPeak - rssBefore_, bound) << "VmRSS peak " << rssPeak << " KiB, before " << rssBefore_;
	std::cout << kConnections << " connections of unfinished parameters: " << held << " held, " << closed
			  << " closed, VmRSS " << rssBefore_ << " -> peak " << rssPeak << " KiB\n";
	peers.clear();
}

// Chunked uploads through nginx with request buffering off reach the host
// without CONTENT_LENGTH, so each body grows in memory up to the spill size
// first: once every worker has had one, memory stays where the first left it.
TEST_F(HostilePeerTest, ChunkedUploadsThroughNginxLeaveNoMemoryBehind)
{
	NginxOptions o;
	o.backendPort = Port();
	o.keepConnection = false;
	o.upstreamKeepalive = 0;
	o.extraServerLines = "fastcgi_request_buffering off;";
	NginxInstance nginx(o);
	ASSERT_TRUE(nginx.ok()) << nginx.error();
	const int kUploads = 10;
	const size_t content = size_t(24) << 20;
	const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f0\"; filename=\"up.bin\"\r\n\r\n";
	const std::string tail = "\r\n--B--\r\n";
	const std::string piece = Filler(1 << 20);
	uint32_t sum = 0;
	for (size_t sent = 0; sent < content; sent += piece.size())
		sum = Checksum(sum, piece.data(), piece.size());

	auto chunk = [](const std::string& bytes) {
		char size[32];
		snprintf(size, sizeof(size), "%zx\r\n", bytes.size());
		return size + bytes + "\r\n";
	};
	std::vector<long> rssAfter;
	Probe probe;
	for (int u = 0; u < kUploads; ++u)
	{
		const int socket = platform::CreateTcpSocket();
		ASSERT_TRUE(platform::Connect(socket, platform::ResolveIPv4("127.0.0.1"), nginx.port()));
		auto sendAll = [socket](const std::string& bytes) {
			for (size_t sent = 0; sent < bytes.size();)
			{
				const long n = platform::SendSome(socket, bytes.data() + sent, bytes.size() - sent);
				if (n <= 0)
					return false;
				sent += static_cast<size_t>(n);
			}
			return true;
		};
		ASSERT_TRUE(sendAll("POST /?a=files&n=1&cl=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
			"Content-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(head)));
		for (size_t sent = 0; sent < content; sent += piece.size())
			ASSERT_TRUE(sendAll(chunk(piece)));
		ASSERT_TRUE(sendAll(chunk(tail) + "0\r\n\r\n"));
		std::string answer;
		char buffer[65536];
		while (platform::WaitReadable(socket, 30000) == platform::WaitResult::Ready)
		{
			const long n = platform::ReceiveSome(socket, buffer, sizeof(buffer));
			if (n <= 0)
				break;
			answer.append(buffer, static_cast<size_t>(n));
		}
		platform::CloseSocket(socket);
		EXPECT_NE(answer.find("parts 1 bytes " + std::to_string(content) + " sum " + std::to_string(sum)),
			std::string::npos) << answer.substr(0, 300);
		EXPECT_NE(answer.find("no length"), std::string::npos) << answer.substr(0, 300);
		ASSERT_TRUE(WaitForNoClients());
		rssAfter.push_back(ResidentKiB());
	}
	probe.Expect("beside chunked uploads through nginx");
	for (size_t u = 1; u < rssAfter.size(); ++u)
		EXPECT_LT(rssAfter[u] - rssAfter[0], 4 * 1024) << "VmRSS after upload " << u << ": " << rssAfter[u]
													  << " KiB, after the first " << rssAfter[0];
	std::cout << kUploads << " chunked uploads of 24 MiB through nginx: VmRSS " << rssBefore_ << ", after each";
	for (long r : rssAfter)
		std::cout << " " << r;
	std::cout << " KiB\n";
}
}  // namespace
