// The FastCGI port against peers that take their answers slowly or not at
// all: peers that pipeline requests for answers larger than the sockets hold
// and never read, peers that read a little every so often, one that reads
// less than a byte per send time-out, as many of them as there are workers
// and twice as many, and a 64 MiB answer written uncached to a peer that
// reads. Throughout, a probe client beside them is answered at once: no
// peer's pace holds a worker that others need. Every answer that arrives is
// checked byte for byte and record by record as it comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "server/actions/action_output.h"
#include "server/interface/IFile.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "tests/load/load_env.h"
#include "tests/load/load_probe.h"
#include "tests/support/apache_instance.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

namespace
{
using namespace load_test;
using namespace fcgi_records;

const std::string kAnswerHeader = "Content-type: application/octet-stream\r\n\r\n";
// Well inside the default output buffer (1 MiB), so that one such answer
// never makes its action wait; 16 of them are far more than the sockets hold.
const uint64_t kAnswerBytes = 768 << 10;
const int kAnswers = 16;
const char* const kSendTimeout = "2";
const int64_t kSendTimeoutMs = 2000;

// The slow peers: 512 KiB every 250 ms, for 1.5 send time-outs. The host's
// socket has room again well within the send time-out, yet a peer takes
// several seconds for its answers.
const size_t kSlice = 512 << 10;
const int kPauseMs = 250;
const int kSlowMs = static_cast<int>(kSendTimeoutMs * 3 / 2);

int Workers()
{
	return Bound("WENDRO_LOAD_WORKERS", 5);
}

// The port's bounds from these server parameters (an empty value: the
// default), as an operator sets them; connections accepted from now on take them.
void UseParameters(const std::vector<std::pair<std::string, std::string>>& parameters)
{
	Quenlix& server = test_support::ProcessServer(4096, LL_ERROR);
	for (const auto& p : parameters)
		server.SetParameter(p.first, p.second);
	TheEnv();
	TheEnv().listener->SetLimits(FcgiLimitsFromParameters(server));
}

// Follows the records of one connection as they arrive and checks them
// against the answers expected, in order: requests 1 to `answers`, each the
// header and `bytes` bytes of the pattern of its id in STDOUT records, then
// the empty STDOUT and STDERR records and END_REQUEST. The first fault is kept.
class AnswerCheck
{
public:
	AnswerCheck(int answers, uint64_t bytes) : answers_(answers), bytes_(kAnswerHeader.size() + bytes) {}

	void Feed(const char* data, size_t length)
	{
		pending_.append(data, length);
		size_t at = 0;
		while (pending_.size() - at >= 8)
		{
			const unsigned char* h = reinterpret_cast<const unsigned char*>(pending_.data() + at);
			const size_t contentLength = (static_cast<size_t>(h[4]) << 8) | h[5];
			const size_t recordLength = 8 + contentLength + h[6];
			if (pending_.size() - at < recordLength)
				break;
			OnRecord(h[0], h[1], static_cast<uint16_t>((h[2] << 8) | h[3]), pending_.data() + at + 8, contentLength);
			at += recordLength;
		}
		pending_.erase(0, at);
	}
	// Answers that arrived whole and ended.
	int complete() const { return complete_; }
	uint64_t stdoutBytes() const { return stdoutBytes_; }
	const std::string& fault() const { return fault_; }

private:
	// The first offset in [at, at + length) whose byte is not the expected
	// one; length when all are.
	size_t FirstWrong(const char* content, size_t length, uint16_t id) const
	{
		size_t i = 0;
		for (; i < length && at_ + i < kAnswerHeader.size(); ++i)
		{
			if (content[i] != kAnswerHeader[at_ + i])
				return i;
		}
		while (i < length)
		{
			const uint64_t body = at_ + i - kAnswerHeader.size();
			const size_t run = std::min(length - i, kPatternPeriod);
			const char* want = PatternAt(body, id);
			if (std::memcmp(content + i, want, run) != 0)
			{
				size_t k = 0;
				while (content[i + k] == want[k])
					++k;
				return i + k;
			}
			i += run;
		}
		return length;
	}
	void Fail(const std::string& what)
	{
		if (fault_.empty())
			fault_ = what + " (answer " + std::to_string(complete_ + 1) + ", STDOUT byte " + std::to_string(at_) + ")";
	}
	void OnRecord(uint8_t version, uint8_t type, uint16_t id, const char* content, size_t length)
	{
		if (!fault_.empty())
			return;
		if (version != 1)
			return Fail("record of version " + std::to_string(version));
		if (complete_ == answers_)
			return Fail("a record after the last answer");
		if (id != complete_ + 1)
			return Fail("a record of request " + std::to_string(id));
		switch (type)
		{
		case kStdout:
			if (stdoutEnded_)
				return Fail("STDOUT after its empty record");
			if (length == 0)
			{
				stdoutEnded_ = true;
				return;
			}
			if (at_ + length > bytes_)
				return Fail("STDOUT longer than the answer");
			if (const size_t wrong = FirstWrong(content, length, id); wrong != length)
			{
				at_ += wrong;
				return Fail("a wrong STDOUT byte");
			}
			at_ += length;
			stdoutBytes_ += length;
			return;
		case kStderr:
			if (length != 0 || stderrEnded_)
				return Fail("STDERR output");
			stderrEnded_ = true;
			return;
		case kEnd:
			if (!stdoutEnded_ || !stderrEnded_)
				return Fail("END_REQUEST before the empty STDOUT and STDERR records");
			if (at_ != bytes_)
				return Fail("END_REQUEST after a short answer");
			if (std::string(content, length) != std::string(8, '\0'))
				return Fail("END_REQUEST not complete with status 0");
			++complete_;
			at_ = 0;
			stdoutEnded_ = stderrEnded_ = false;
			return;
		default:
			return Fail("a record of type " + std::to_string(type));
		}
	}

	const int answers_;
	const uint64_t bytes_;  // STDOUT bytes of one answer
	std::string pending_;   // the part of a record not yet complete
	int complete_ = 0;
	uint64_t at_ = 0;  // STDOUT bytes of the current answer so far
	uint64_t stdoutBytes_ = 0;
	bool stdoutEnded_ = false;
	bool stderrEnded_ = false;
	std::string fault_;
};

// A web server as the host sees it: one connection on which it pipelines
// requests for "pattern" answers, and then reads them at the pace the case
// sets. One thread at a time.
class Peer
{
public:
	Peer(int answers, uint64_t bytes, size_t writeSize = 0) : answers_(answers), check_(answers, bytes)
	{
		socket_ = nettest::ConnectTo(nettest::Loopback(), Port());
		std::string packet;
		for (int id = 1; id <= answers; ++id)
		{
			std::string query = "a=pattern&n=" + std::to_string(bytes) + "&s=" + std::to_string(id);
			if (writeSize != 0)
				query += "&piece=" + std::to_string(writeSize);
			const uint16_t rid = static_cast<uint16_t>(id);
			packet += BeginRequest(rid, 1, 1) + Params(rid, {{"QUERY_STRING", query}}) + Params(rid, {}) + Stdin(rid, "");
		}
		sent_ = socket_ >= 0 && nettest::SendAll(socket_, packet);
	}
	~Peer()
	{
		if (socket_ >= 0)
			platform::CloseSocket(socket_);
	}
	Peer(const Peer&) = delete;
	Peer& operator=(const Peer&) = delete;

	// Connected, and every request sent.
	bool ok() const { return sent_; }

	// Reads what has arrived, up to max bytes, after waiting up to waitMs for
	// the first; the count.
	size_t Read(size_t max, int waitMs)
	{
		if (closed_ || platform::WaitReadable(socket_, waitMs) != platform::WaitResult::Ready)
			return 0;
		char buffer[65536];
		size_t got = 0;
		while (got < max)
		{
			const long n = platform::ReceiveSome(socket_, buffer, std::min(sizeof(buffer), max - got), true);
			if (n == platform::kWouldBlock)
				break;
			if (n <= 0)
			{
				closed_ = true;
				break;
			}
			check_.Feed(buffer, static_cast<size_t>(n));
			got += static_cast<size_t>(n);
		}
		return got;
	}
	// Reads until every answer arrived, the host closed the connection or
	// timeoutMs passed: at full speed, or `slice` bytes at a time with a
	// pause of pauseMs after each.
	void ReadToEnd(int timeoutMs, size_t slice = size_t(1) << 30, int pauseMs = 0)
	{
		const Clock::time_point start = Clock::now();
		while (check_.complete() < answers_ && check_.fault().empty() && !closed_ && MsSince(start) < timeoutMs)
		{
			Read(slice, 50);
			if (pauseMs > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
		}
	}
	// Reads at full speed until the host closes the connection; false when it
	// did not within timeoutMs.
	bool ReadUntilClosed(int timeoutMs)
	{
		const Clock::time_point start = Clock::now();
		while (!closed_ && MsSince(start) < timeoutMs)
			Read(size_t(1) << 30, 50);
		return closed_;
	}
	bool closed() const { return closed_; }
	const AnswerCheck& check() const { return check_; }

private:
	const int answers_;
	int socket_ = -1;
	bool sent_ = false;
	bool closed_ = false;
	AnswerCheck check_;
};

// Runs the reading of every peer at once, each on its own thread: one that
// waited for the others would see its connection cut.
void ForEachAtOnce(std::vector<std::unique_ptr<Peer>>& peers, const std::function<void(Peer&)>& read)
{
	std::vector<std::thread> threads;
	for (auto& peer : peers)
	{
		Peer* p = peer.get();
		threads.emplace_back([p, &read] { read(*p); });
	}
	for (std::thread& t : threads)
		t.join();
}

std::vector<std::unique_ptr<Peer>> StartPeers(int count, int answers, uint64_t bytes)
{
	std::vector<std::unique_ptr<Peer>> peers;
	for (int i = 0; i < count; ++i)
	{
		peers.emplace_back(new Peer(answers, bytes));
		EXPECT_TRUE(peers.back()->ok()) << "peer " << i;
	}
	return peers;
}

class SlowReaderTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// The idle time-out closes the peers that got all their answers; the
		// request time-out stays out of the way of pipelined requests.
		UseParameters({{"fcgi_send_timeout", kSendTimeout}, {"fcgi_idle_timeout", "1"}, {"fcgi_request_timeout", "30"},
			{"fcgi_output_buffer", ""}});
		ASSERT_FALSE(TheEnv().listener->failed);
		ASSERT_TRUE(WaitForNoClients());
		// Threads and allocator warmed up, so that the figures before are steady.
		Probe warmUp(10);
		ASSERT_TRUE(warmUp.WaitForAnswers(10));
		warmUp.Stop();
		ASSERT_TRUE(WaitForNoClients());
		// The first temporary file opens the process's lock file, held for
		// its life: an answer that waits on disk must not count it.
		Quenlix& server = test_support::ProcessServer(4096, LL_ERROR);
		if (IFile* file = server.OpenScratchFile())
		{
			const std::u16string name = file->GetNameWide();
			file->Release();
			server.RemoveFile(name);
		}
		descriptorsBefore_ = OpenDescriptors();
		rssBefore_ = ResidentKiB();
	}
	void TearDown() override
	{
		EXPECT_TRUE(WaitForNoClients()) << TotalClients() << " connections left";
		EXPECT_EQ(WaitForDescriptors(descriptorsBefore_), descriptorsBefore_) << DescriptorList();
	}

	int descriptorsBefore_ = 0;
	long rssBefore_ = 0;
};

// First with a send time-out far past the case, so that nothing but a free
// worker can answer the probe: one held by a peer that never reads would be
// held for good. Then with the short one, which cuts every such peer, none
// before it.
TEST_F(SlowReaderTest, PeersThatNeverReadHoldNoWorkerAndAreCutAtTheSendTimeOut)
{
	for (int count : {Workers(), 2 * Workers()})
	{
		{
			const std::string during = "beside " + std::to_string(count) + " peers that never read";
			SCOPED_TRACE(during);
			UseParameters({{"fcgi_send_timeout", "600"}});
			std::vector<std::unique_ptr<Peer>> peers = StartPeers(count, kAnswers, kAnswerBytes);
			ASSERT_TRUE(nettest::WaitUntil([&] { return TotalClients() >= static_cast<size_t>(count); }));
			Probe probe(50);
			EXPECT_TRUE(probe.WaitForAnswers(10)) << "the probe is held behind the peers";
			probe.Expect(during);
			EXPECT_GE(TotalClients(), static_cast<size_t>(count)) << "a peer cut before the send time-out";
			peers.clear();
			ASSERT_TRUE(WaitForNoClients());
		}
		SCOPED_TRACE(std::to_string(count) + " peers that never read, cut at the send time-out");
		UseParameters({{"fcgi_send_timeout", kSendTimeout}});
		const Clock::time_point start = Clock::now();
		std::vector<std::unique_ptr<Peer>> peers = StartPeers(count, kAnswers, kAnswerBytes);
		// Each peer's time-out runs from its last progress, which came after
		// start: none is cut sooner, however slow the machine.
		ASSERT_TRUE(nettest::WaitUntil([&] { return TotalClients() == static_cast<size_t>(count); }));
		ASSERT_TRUE(nettest::WaitUntil([&] { return TotalClients() < static_cast<size_t>(count); }));
		const int64_t firstCutMs = MsSince(start);
		EXPECT_GE(firstCutMs, kSendTimeoutMs) << "a peer cut before the send time-out";
		// A peer that read now, before its own cut, would get its answers.
		// Without the send time-out only the request time-out (30 s) would
		// cut them.
		ASSERT_TRUE(WaitForNoClients(20000)) << TotalClients() << " peers not cut at the send time-out";
		// Only now read: what the sockets held, then the close. A connection
		// still open would go on with its answers instead.
		ForEachAtOnce(peers, [](Peer& p) { p.ReadUntilClosed(test_support::kHangMs); });
		for (auto& peer : peers)
		{
			EXPECT_TRUE(peer->closed()) << "a peer that never read kept its connection";
			EXPECT_LT(peer->check().complete(), kAnswers);
			EXPECT_EQ(peer->check().fault(), "");
		}
		std::cout << count << " peers that never read: first cut after " << firstCutMs << " ms, all after "
				  << MsSince(start) << " ms\n";
		peers.clear();
		ASSERT_TRUE(WaitForNoClients());
	}
}

TEST_F(SlowReaderTest, PeersThatReadSlowlyHoldNoWorkerAndGetTheirWholeAnswers)
{
	for (int count : {Workers(), 2 * Workers()})
	{
		const std::string during = "beside " + std::to_string(count) + " peers that read slowly";
		SCOPED_TRACE(during);
		std::vector<std::unique_ptr<Peer>> peers = StartPeers(count, kAnswers, kAnswerBytes);
		const Clock::time_point start = Clock::now();
		Probe probe(50);
		ForEachAtOnce(peers, [start](Peer& p) {
			while (MsSince(start) < kSlowMs && !p.closed())
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
				p.Read(kSlice, 0);
			}
		});
		probe.Expect(during);
		uint64_t slowBytes = 0;
		for (auto& peer : peers)
		{
			EXPECT_FALSE(peer->closed()) << "a peer that read was cut";
			EXPECT_LT(peer->check().complete(), kAnswers) << "a peer read its answers at once";
			slowBytes += peer->check().stdoutBytes();
		}
		ForEachAtOnce(peers, [](Peer& p) { p.ReadToEnd(30000); });
		for (auto& peer : peers)
		{
			EXPECT_EQ(peer->check().complete(), kAnswers) << (peer->closed() ? "closed" : "open");
			EXPECT_EQ(peer->check().fault(), "");
		}
		std::cout << count << " slow peers read " << slowBytes / count << " bytes each in " << kSlowMs
				  << " ms, all answers after " << MsSince(start) << " ms\n";
		peers.clear();
		ASSERT_TRUE(WaitForNoClients());
	}
}

// A phone's pace: 512 KiB a second, well inside the send time-out.
const size_t kPhoneSlice = 128 << 10;
const int kPhonePauseMs = 250;

// The host's temporary files ("zqm....tmp") in folder.
std::vector<std::string> TempFilesIn(const std::string& folder)
{
	std::vector<std::string> names;
	std::error_code error;
	for (const auto& entry : std::filesystem::directory_iterator(folder, error))
	{
		const std::string name = entry.path().filename().string();
		if (name.compare(0, 3, "zqm") == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
			names.push_back(entry.path().string());
	}
	return names;
}

// Answers far past the output buffer, to peers that read them at a phone's
// pace or not at all: each action writes its whole answer (the rest waits in
// its connection's temporary file) and its worker goes on, so the probe is
// answered at once, memory stays within the output buffers, and the files go
// with their connections.
TEST_F(SlowReaderTest, BigAnswersToSlowOrSilentPeersWaitOnDiskNotOnAWorker)
{
	const uint64_t kBigAnswer = uint64_t(64) << 20;
	const struct
	{
		const char* name;
		int count;
		bool reads;
	} cases[] = {
		{"workers slow readers", Workers(), true},
		{"twice the workers slow readers", 2 * Workers(), true},
		{"workers peers that never read", Workers(), false},
	};
	// Long enough that no silent peer is cut before every action has ended.
	UseParameters({{"fcgi_send_timeout", "5"}});
	TempFolder spillFolder;
	Quenlix& server = test_support::ProcessServer(4096, LL_ERROR);
	server.SetTempDir(Utf8ToWide(spillFolder.path()));
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		RssPeak peak;
		server.GetAndResetRequestCount();
		unsigned started = 0;
		std::vector<std::unique_ptr<Peer>> peers = StartPeers(c.count, 1, kBigAnswer);
		std::atomic<bool> done{false};
		std::vector<std::thread> readers;
		for (auto& peer : peers)
		{
			Peer* p = peer.get();
			if (c.reads)
				readers.emplace_back([p, &done] {
					while (!done && !p->closed())
					{
						p->Read(kPhoneSlice, 0);
						std::this_thread::sleep_for(std::chrono::milliseconds(kPhonePauseMs));
					}
				});
		}
		// Every action ends although its peer has read almost nothing.
		EXPECT_TRUE(nettest::WaitUntil(
			[&] {
				started += server.GetAndResetRequestCount();
				return started == static_cast<unsigned>(c.count) && server.actions().RunningCount() == 0;
			},
			60000))
			<< started << " actions started, " << server.actions().RunningCount() << " still wait in their sends";
		// An answer that left whole before its peer stopped taking it needs no
		// file: at most one a peer, one each for peers that never read.
		const size_t files = TempFilesIn(spillFolder.path()).size();
		EXPECT_LE(files, static_cast<size_t>(c.count)) << "one answer file a peer";
		if (!c.reads)
		{
			EXPECT_EQ(files, static_cast<size_t>(c.count)) << "one answer file a peer";
		}
		Probe probe(50);
		EXPECT_TRUE(probe.WaitForAnswers(20));
		probe.Expect(std::string("beside ") + std::to_string(c.count) + " " + c.name);
		const long rssPeak = peak.Stop();
		for (auto& peer : peers)
		{
			EXPECT_EQ(peer->check().fault(), "");
			EXPECT_EQ(peer->check().complete(), 0);
			if (c.reads)
			{
				EXPECT_FALSE(peer->closed()) << "a peer that read was cut";
			}
		}
		if (!kAddressSanitizer)
		{
			// Each connection holds at most its output buffer (1 MiB) in
			// memory, whatever its answer's size; the string's growth may
			// double it. The thread sanitizer's shadow of what the actions
			// wrote and its allocator, slow to give freed blocks back, only
			// leave the answers' size itself to tell apart.
			const long boundKiB = kThreadSanitizer ? static_cast<long>(kBigAnswer / 1024) * c.count / 4
												   : 2 * 1024L * c.count + 8 * 1024;
			EXPECT_LT(rssPeak - rssBefore_, boundKiB) << "VmRSS peak " << rssPeak << " KiB, before " << rssBefore_;
		}
		std::cout << c.count << " " << c.name << " of 64 MiB answers: VmRSS " << rssBefore_ << " -> peak " << rssPeak
				  << " KiB\n";
		done = true;
		for (std::thread& t : readers)
			t.join();
		// The peers go away (or, not reading, are cut at the send time-out):
		// their files go with their connections.
		peers.clear();
		ASSERT_TRUE(WaitForNoClients(test_support::kHangMs));
		EXPECT_TRUE(nettest::WaitUntil([&] { return TempFilesIn(spillFolder.path()).empty(); }))
			<< TempFilesIn(spillFolder.path()).size() << " answer files left";
		rssBefore_ = ResidentKiB();
	}
	server.SetTempDir(u"");
}

// Behind apache2's mod_proxy_fcgi, which hands an answer on at its client's
// pace: as many phones reading 64 MiB answers slowly as there are workers
// leave the port answering everyone else.
TEST_F(SlowReaderTest, SlowClientsBehindApacheHoldNoWorker)
{
	// apache2 takes the answers at its clients' pace, which a busy machine
	// may stall for seconds: far past that, so that every phone gets its
	// whole answer however slowly it runs.
	UseParameters({{"fcgi_send_timeout", "60"}});
	ApacheOptions options;
	options.backendPort = Port();
	ApacheInstance apache(options);
	ASSERT_TRUE(apache.ok()) << apache.error();
	const std::string url = apache.url();
	const uint16_t apachePort = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
	TempFolder spillFolder;
	Quenlix& server = test_support::ProcessServer(4096, LL_ERROR);
	server.SetTempDir(Utf8ToWide(spillFolder.path()));

	const uint64_t kBigAnswer = uint64_t(64) << 20;
	server.GetAndResetRequestCount();
	std::vector<int> phones;
	for (int i = 0; i < Workers(); ++i)
	{
		const int socket = nettest::ConnectTo(nettest::Loopback(), apachePort);
		ASSERT_GE(socket, 0);
		ASSERT_TRUE(nettest::SendAll(socket, "GET /?a=pattern&n=" + std::to_string(kBigAnswer) + "&s=" +
			std::to_string(i + 1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
		phones.push_back(socket);
	}
	// Each phone reads at its pace while `slow` holds, then at full speed to
	// the end of its answer (HTTP/1.0: the close).
	std::atomic<bool> slow{true};
	std::vector<std::thread> readers;
	struct Phone
	{
		std::string head;  // the answer's first bytes, its header among them
		uint64_t received = 0;
		uint64_t slowReceived = 0;
		int slowTurns = 0;
		bool ended = false;
	};
	std::vector<Phone> got(phones.size());
	for (size_t i = 0; i < phones.size(); ++i)
	{
		readers.emplace_back([socket = phones[i], &phone = got[i], &slow] {
			char buffer[65536];
			const Clock::time_point start = Clock::now();
			while (!phone.ended && MsSince(start) < test_support::kHangMs)
			{
				const bool paced = slow;
				size_t turn = 0;
				while ((!paced || turn < kPhoneSlice) &&
					platform::WaitReadable(socket, paced ? 0 : 50) == platform::WaitResult::Ready)
				{
					const long n = platform::ReceiveSome(socket, buffer, sizeof(buffer), true);
					if (n == platform::kWouldBlock)
						break;
					if (n <= 0)
					{
						phone.ended = true;
						break;
					}
					if (phone.head.size() < 4096)
						phone.head.append(buffer, std::min<size_t>(static_cast<size_t>(n), 4096 - phone.head.size()));
					turn += static_cast<size_t>(n);
				}
				phone.received += turn;
				if (paced)
				{
					phone.slowReceived += turn;
					++phone.slowTurns;
					std::this_thread::sleep_for(std::chrono::milliseconds(kPhonePauseMs));
				}
			}
		});
	}
	// Each action has written its answer: the rest waits on disk.
	unsigned started = 0;
	EXPECT_TRUE(nettest::WaitUntil([&] {
		started += server.GetAndResetRequestCount();
		return started == phones.size() && server.actions().RunningCount() == 0;
	})) << started << " actions started, " << server.actions().RunningCount() << " still wait in their sends; "
		<< apache.errorLog();
	// An answer that left whole before apache2 stopped taking it needs no
	// file: how many do depends on the pace.
	EXPECT_LE(TempFilesIn(spillFolder.path()).size(), phones.size()) << "one answer file a client at most";
	Probe probe(50);
	EXPECT_TRUE(probe.WaitForAnswers(20));
	probe.Expect("beside slow clients behind apache2");
	slow = false;
	for (std::thread& t : readers)
		t.join();
	// Every phone got its whole answer, from the files and what apache2 held.
	for (size_t i = 0; i < got.size(); ++i)
	{
		SCOPED_TRACE("phone " + std::to_string(i + 1));
		const Phone& phone = got[i];
		EXPECT_TRUE(phone.ended) << "still open after " << phone.received << " bytes";
		const size_t headerEnd = phone.head.find("\r\n\r\n");
		ASSERT_NE(headerEnd, std::string::npos) << phone.head;
		EXPECT_EQ(0u, phone.head.find("HTTP/1.1 200")) << phone.head;
		EXPECT_EQ(phone.received - (headerEnd + 4), kBigAnswer) << apache.errorLog();
		const size_t bodyStart = headerEnd + 4;
		const size_t compared = std::min(phone.head.size() - bodyStart, kPatternPeriod);
		EXPECT_EQ(0, std::memcmp(phone.head.data() + bodyStart, PatternAt(0, static_cast<uint16_t>(i + 1)), compared));
		// While slow, a turn took at most a slice and the last read past it.
		EXPECT_LE(phone.slowReceived, static_cast<uint64_t>(phone.slowTurns) * (kPhoneSlice + 65536))
			<< "a phone read at full speed";
	}
	for (int socket : phones)
		platform::CloseSocket(socket);
	EXPECT_TRUE(WaitForNoClients(test_support::kHangMs));
	EXPECT_TRUE(nettest::WaitUntil([&] { return TempFilesIn(spillFolder.path()).empty(); }))
		<< TempFilesIn(spillFolder.path()).size() << " answer files left";
	server.SetTempDir(u"");
}

TEST_F(SlowReaderTest, APeerReadingLessThanAByteInTheSendTimeOutIsCutAfterIt)
{
	UseParameters({{"fcgi_send_timeout", "0.5"}});
	const int64_t timeoutMs = 500;
	const Clock::time_point start = Clock::now();
	Peer peer(kAnswers, kAnswerBytes);
	ASSERT_TRUE(peer.ok());
	ASSERT_TRUE(TheEnv().WaitForClients(1, test_support::kHangMs));
	// A byte every 1.5 time-outs (or less often on a busy machine), until the
	// host has let the connection go (it is the only one). Were each byte to
	// start the time-out again, only the request time-out (30 s) would end it.
	const int64_t kCutBoundMs = 20000;
	int64_t cutMs = -1;
	int64_t nextRead = timeoutMs * 3 / 2;
	while (MsSince(start) < kCutBoundMs)
	{
		if (TotalClients() == 0)
		{
			cutMs = MsSince(start);
			break;
		}
		if (MsSince(start) >= nextRead)
		{
			peer.Read(1, 0);
			nextRead += timeoutMs * 3 / 2;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	ASSERT_GE(cutMs, 0) << "not cut within " << kCutBoundMs << " ms";
	EXPECT_GE(cutMs, timeoutMs) << "cut before its time-out";
	EXPECT_TRUE(peer.ReadUntilClosed(test_support::kHangMs)) << "the peer kept its connection";
	EXPECT_LT(peer.check().complete(), kAnswers);
	EXPECT_EQ(peer.check().fault(), "");
	std::cout << "peer reading a byte per " << timeoutMs * 3 / 2 << " ms cut after " << cutMs << " ms\n";
}

TEST_F(SlowReaderTest, A64MiBUncachedAnswerArrivesWholeWithFlatMemory)
{
	const uint64_t total = uint64_t(64) << 20;
	const long outputBufferKiB = 1024;  // the default
	RssPeak peak;
	Probe probe(50);
	const Clock::time_point start = Clock::now();
	// Pieces that are no multiple of the 8192-byte records; the peer reads a
	// mebibyte every 5 ms, so that the sockets and the connection's buffer
	// fill and the action waits in its sends.
	Peer peer(1, total, 100000);
	ASSERT_TRUE(peer.ok());
	peer.ReadToEnd(120000, size_t(1) << 20, 5);
	const int64_t ms = MsSince(start);
	probe.Expect("beside a 64 MiB answer");
	const long rssPeak = peak.Stop();
	EXPECT_EQ(peer.check().complete(), 1);
	EXPECT_EQ(peer.check().stdoutBytes(), kAnswerHeader.size() + total);
	EXPECT_EQ(peer.check().fault(), "");
	if (!kAddressSanitizer)
	{
		// Far below the answer's 64 MiB either way; the thread sanitizer's
		// allocator gives freed blocks back later, so it gets more slack.
		const long slackKiB = kThreadSanitizer ? 24 * 1024 : 8 * 1024;
		EXPECT_LT(rssPeak - rssBefore_, outputBufferKiB + slackKiB) << "VmRSS peak " << rssPeak << " KiB, before " << rssBefore_;
	}
	std::cout << "64 MiB uncached answer in " << ms << " ms: VmRSS " << rssBefore_ << " -> peak " << rssPeak << " KiB\n";
}
}  // namespace
