/*
 * Test helpers that speak HTTP/1.1 to a server on the loopback address, with one load driver and
 * three blocking one-shot calls. The load driver, LoadRun, gives each slot of a fixed set its own
 * non-blocking connection, all watched by one epoll set whose event data holds the slot index.
 * Each request runs through StartNext, then OnEvent sending and reading, then Finish or Fail, and
 * Drop closes the socket. Every slot owns an incremental AnswerParser that frames the body by
 * chunked encoding, Content-Length or connection close. HttpOnce, HttpCut and HttpTrickle each use
 * a fresh blocking socket with send and receive time-outs.
 */
#include "tests/load/http_load_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/support/wait_until.h"

namespace
{
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Lower(std::string s)
{
	// The cast to unsigned char keeps std::tolower defined for bytes above 127.
	for (char& c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

// Reads one HTTP/1.1 answer from the bytes as they arrive.
class AnswerParser
{
public:
	enum Result { kMore, kDone, kBad };

	Result Feed(const char* data, size_t n)
	{
		// All bytes of one answer build up in buffer_, and Advance resumes from the saved state,
		// so a header block or chunk split across reads is finished by a later Feed.
		buffer_.append(data, n);
		return Advance();
	}
	// The peer closed: only an answer delimited by the close ends well.
	Result Eof()
	{
		// Only a header block with neither chunked encoding nor Content-Length is framed by the
		// close. With either framing, or with headers unfinished, an early close gives kBad.
		if (headersDone_ && !chunked_ && contentLength_ < 0)
		{
			body_ = buffer_.substr(bodyStart_);
			return kDone;
		}
		error_ = "connection closed before the answer was complete";
		return kBad;
	}
	int status() const { return status_; }
	const std::string& body() const { return body_; }
	bool closeAfter() const { return closeAfter_; }
	const std::string& error() const { return error_; }
	size_t received() const { return buffer_.size(); }

private:
	// The header block is searched from the start of buffer_ on every call, and 65536 bytes
	// without a blank line count as bad. bodyStart_ skips the four bytes of that blank line.
	Result Advance()
	{
		if (!headersDone_)
		{
			const size_t end = buffer_.find("\r\n\r\n");
			if (end == std::string::npos)
				return buffer_.size() > 65536 ? Bad("headers too long") : kMore;
			if (!ReadHeaders(buffer_.substr(0, end)))
				return kBad;
			headersDone_ = true;
			bodyStart_ = end + 4;
			chunkPos_ = bodyStart_;
		}
		if (chunked_)
			return Chunks();
		if (contentLength_ >= 0)
		{
			if (buffer_.size() - bodyStart_ < static_cast<size_t>(contentLength_))
				return kMore;
			// The load driver has one request per connection at a time, so any byte beyond
			// Content-Length is treated as an error, not as the start of another answer.
			if (buffer_.size() - bodyStart_ > static_cast<size_t>(contentLength_))
				return Bad("bytes after the answer");
			body_ = buffer_.substr(bodyStart_);
			return kDone;
		}
		return kMore;  // delimited by the close
	}

	// chunkPos_ moves past each complete chunk, so a later Feed resumes there and never appends a
	// chunk twice. For "5\r\nhello\r\n0\r\n\r\n", lineEnd is 1 and 10 bytes are needed, so "hello"
	// is appended and chunkPos_ becomes 10. The "0" line ends at 11 and is done once 15 bytes are
	// present.
	Result Chunks()
	{
		for (;;)
		{
			const size_t lineEnd = buffer_.find("\r\n", chunkPos_);
			if (lineEnd == std::string::npos)
				return kMore;
			const std::string sizeText = buffer_.substr(chunkPos_, lineEnd - chunkPos_);
			char* end = nullptr;
			// strtoul stops at the first non-hex character, so a chunk extension after ';' is
			// ignored. No digits at all is rejected below.
			const unsigned long size = std::strtoul(sizeText.c_str(), &end, 16);
			if (sizeText.empty() || end == sizeText.c_str())
				return Bad("bad chunk size line [" + sizeText + "]");
			if (size == 0)
			{
				// No trailers from nginx: the last chunk is "0" CR LF CR LF.
				if (buffer_.size() < lineEnd + 4)
					return kMore;
				return kDone;
			}
			if (buffer_.size() < lineEnd + 2 + size + 2)
				return kMore;
			body_.append(buffer_, lineEnd + 2, size);
			chunkPos_ = lineEnd + 2 + size + 2;
		}
	}

	// The status comes from atoi after the 9-character version prefix, so "HTTP/1.1 404 Not Found"
	// gives 404. Header names are lowercased, leading spaces are cut from values, and lines
	// without a colon are skipped.
	bool ReadHeaders(const std::string& head)
	{
		std::istringstream in(head);
		std::string line;
		std::getline(in, line);
		if (line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0)
		{
			Bad("bad status line [" + line + "]");
			return false;
		}
		if (line.compare(0, 9, "HTTP/1.0 ") == 0)
			closeAfter_ = true;
		status_ = std::atoi(line.c_str() + 9);
		while (std::getline(in, line))
		{
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			const size_t colon = line.find(':');
			if (colon == std::string::npos)
				continue;
			const std::string name = Lower(line.substr(0, colon));
			std::string value = line.substr(colon + 1);
			value.erase(0, value.find_first_not_of(' '));
			if (name == "content-length")
				contentLength_ = std::atol(value.c_str());
			else if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos)
				chunked_ = true;
			else if (name == "connection" && Lower(value).find("close") != std::string::npos)
				closeAfter_ = true;
		}
		return true;
	}

	Result Bad(const std::string& why)
	{
		error_ = why;
		return kBad;
	}

	// Holds every received byte of the current answer, headers included, which is what received()
	// reports.
	std::string buffer_;
	std::string body_;
	std::string error_;
	bool headersDone_ = false;
	bool chunked_ = false;
	bool closeAfter_ = false;
	// -1 means no Content-Length header was seen.
	long contentLength_ = -1;
	size_t bodyStart_ = 0;
	size_t chunkPos_ = 0;
	int status_ = -1;
};

// Loopback only. TCP_NODELAY lets small requests go out without Nagle delay. In non-blocking mode
// EINPROGRESS counts as success, and OnEvent later reads the outcome through SO_ERROR.
int ConnectTo(uint16_t port, bool nonBlocking)
{
	const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
	if (s < 0)
		return -1;
	const int one = 1;
	::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(port);
	if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno != EINPROGRESS)
	{
		::close(s);
		return -1;
	}
	return s;
}

void SetTimeouts(int s, int timeoutMs)
{
	timeval tv{};
	// For example, 2500 ms becomes 2 s and 500000 µs. Once it passes, blocking recv fails, and
	// ReadAnswer reports that as a receive failure.
	tv.tv_sec = timeoutMs / 1000;
	tv.tv_usec = (timeoutMs % 1000) * 1000;
	::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool SendAll(int s, const char* data, size_t n)
{
	while (n > 0)
	{
		// MSG_NOSIGNAL turns a write to a reset peer into an error return instead of SIGPIPE. A
		// return of 0 is treated as failure too.
		const ssize_t sent = ::send(s, data, n, MSG_NOSIGNAL);
		if (sent < 0 && errno == EINTR)
			continue;
		if (sent <= 0)
			return false;
		data += sent;
		n -= static_cast<size_t>(sent);
	}
	return true;
}

HttpAnswer ReadAnswer(int s)
{
	HttpAnswer answer;
	AnswerParser parser;
	char buffer[65536];
	for (;;)
	{
		const ssize_t n = ::recv(s, buffer, sizeof(buffer), 0);
		if (n < 0 && errno == EINTR)
			continue;
		AnswerParser::Result r;
		if (n < 0)
		{
			answer.error = std::string("receive failed: ") + std::strerror(errno);
			return answer;
		}
		// A return of 0 is the peer's close, which only a close-delimited answer survives.
		r = n == 0 ? parser.Eof() : parser.Feed(buffer, static_cast<size_t>(n));
		if (r == AnswerParser::kDone)
		{
			answer.status = parser.status();
			answer.body = parser.body();
			return answer;
		}
		if (r == AnswerParser::kBad)
		{
			answer.error = parser.error();
			return answer;
		}
	}
}

// A zero linger time makes close send RST instead of FIN and discard any unsent data.
void CloseWithReset(int s)
{
	linger l{};
	l.l_onoff = 1;
	l.l_linger = 0;
	::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
	::close(s);
}

// One connection of the load.
struct Connection
{
	int fd = -1;
	// True from a non-blocking connect until the first event reports its outcome.
	bool connecting = false;
	bool inFlight = false;
	std::string out;
	size_t sent = 0;
	AnswerParser parser;
	HttpRequestSpec spec;
	uint64_t number = 0;
	Clock::time_point start;
	// The epoll mask currently registered, or 0 when not registered. Watch compares against it to
	// skip redundant epoll_ctl calls.
	uint32_t events = 0;
};

class LoadRun
{
public:
	// options are held by reference and must outlive the run. RunHttpLoad keeps them alive for the
	// whole call.
	explicit LoadRun(const LoadOptions& options) : options_(options), connections_(static_cast<size_t>(options.connections)) {}

	LoadResult Run()
	{
		epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
		const Clock::time_point begin = Clock::now();
		for (size_t i = 0; i < connections_.size(); ++i)
			StartNext(i);
		std::vector<epoll_event> ready(256);
		Clock::time_point issuedUntil = begin;
		// issuedUntil marks when issuing last held. After that the loop ends once nothing is in
		// flight or drainTimeoutMs has passed. The 50 ms wait bounds how late time-outs and
		// refills are checked.
		for (;;)
		{
			const bool issuing = Issuing(begin);
			if (issuing)
				issuedUntil = Clock::now();
			if (!issuing && InFlight() == 0)
				break;
			if (!issuing && MsSince(issuedUntil) > options_.drainTimeoutMs)
				break;
			const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 50);
			for (int k = 0; k < n; ++k)
				OnEvent(static_cast<size_t>(ready[static_cast<size_t>(k)].data.u64), ready[static_cast<size_t>(k)].events);
			CheckTimeouts();
			// Idle slots are refilled after each round, so a connection never carries more than
			// one request.
			if (Issuing(begin))
			{
				for (size_t i = 0; i < connections_.size(); ++i)
				{
					if (!connections_[i].inFlight)
						StartNext(i);
				}
			}
		}
		// Requests left after the drain count as failures, and every socket is closed.
		for (size_t i = 0; i < connections_.size(); ++i)
		{
			if (connections_[i].inFlight)
				Fail(i, "still in flight at the end");
			Drop(i);
		}
		::close(epoll_);
		return result_;
	}

private:
	// Whether new requests still start: within the duration, or while the
	// count asked for is not reached and nothing has failed (a failure fails
	// the test anyway; going on would only spin until the hang bound).
	bool Issuing(Clock::time_point begin) const
	{
		if (MsSince(begin) < options_.durationMs)
			return true;
		if (result_.completed + InFlight() >= options_.minCompleted || result_.failed > 0)
			return false;
		return MsSince(begin) < test_support::kHangMs;
	}

	size_t InFlight() const
	{
		size_t n = 0;
		for (const Connection& c : connections_)
			n += c.inFlight;
		return n;
	}

	// Per-request state is reset first, so a failed connect still counts as started and then
	// failed. A kept connection is reused by waiting for writability, and a new one is added to
	// epoll.
	void StartNext(size_t i)
	{
		Connection& c = connections_[i];
		c.number = next_++;
		c.spec = options_.makeRequest(c.number);
		c.out = HttpWireForm(c.spec);
		c.sent = 0;
		c.parser = AnswerParser();
		c.start = Clock::now();
		c.inFlight = true;
		++result_.started;
		if (c.fd < 0)
		{
			c.fd = ConnectTo(options_.port, true);
			if (c.fd < 0)
			{
				Fail(i, std::string("connect failed: ") + std::strerror(errno));
				return;
			}
			++result_.connectionsOpened;
			c.connecting = true;
			c.events = 0;
			epoll_event e{};
			e.events = EPOLLOUT;
			e.data.u64 = i;
			::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
			c.events = EPOLLOUT;
			return;
		}
		Watch(i, EPOLLOUT);
	}

	void Watch(size_t i, uint32_t events)
	{
		Connection& c = connections_[i];
		if (c.events == events)
			return;
		epoll_event e{};
		e.events = events;
		e.data.u64 = i;
		::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
		c.events = events;
	}

	// Epoll is level-triggered, so a partial send or a single recv of 64 KiB leaves the rest to be
	// reported again on a later wait. After a send the method returns, so reading waits for the
	// next round.
	void OnEvent(size_t i, uint32_t events)
	{
		Connection& c = connections_[i];
		// An event on a slot with no request, such as the peer closing an idle kept connection,
		// just closes it. The next StartNext then reconnects.
		if (c.fd < 0 || !c.inFlight)
		{
			// An idle kept connection closed by the peer: reconnect next time.
			Drop(i);
			return;
		}
		if (c.connecting)
		{
			int err = 0;
			socklen_t len = sizeof(err);
			::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
			if (err != 0)
			{
				Fail(i, std::string("connect failed: ") + std::strerror(err));
				return;
			}
			c.connecting = false;
		}
		if ((events & EPOLLOUT) && c.sent < c.out.size())
		{
			const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
			if (n < 0 && errno != EAGAIN && errno != EINTR)
			{
				Fail(i, std::string("send failed: ") + std::strerror(errno));
				return;
			}
			if (n > 0)
				c.sent += static_cast<size_t>(n);
			// Once the whole request is out, the slot watches only for the answer.
			if (c.sent == c.out.size())
				Watch(i, EPOLLIN);
			return;
		}
		if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
		{
			char buffer[65536];
			const ssize_t n = ::recv(c.fd, buffer, sizeof(buffer), 0);
			if (n < 0 && (errno == EAGAIN || errno == EINTR))
				return;
			AnswerParser::Result r;
			if (n < 0)
			{
				Fail(i, std::string("receive failed: ") + std::strerror(errno));
				return;
			}
			r = n == 0 ? c.parser.Eof() : c.parser.Feed(buffer, static_cast<size_t>(n));
			if (r == AnswerParser::kBad)
			{
				Fail(i, c.parser.error());
				return;
			}
			if (r == AnswerParser::kDone)
				Finish(i, n == 0);
		}
	}

	// Latency is recorded before the checks, so failed answers also count toward the slowest time.
	// A close, a Connection: close header or HTTP/1.0 drops the socket, so the next request opens
	// a new one.
	void Finish(size_t i, bool closed)
	{
		Connection& c = connections_[i];
		const int64_t latency = MsSince(c.start);
		result_.maxLatencyMs = std::max(result_.maxLatencyMs, latency);
		c.inFlight = false;
		if (c.parser.status() != c.spec.expectStatus)
			Fail(i, "status " + std::to_string(c.parser.status()) + " body [" + c.parser.body().substr(0, 200) + "]");
		else if (c.parser.body() != c.spec.expectBody)
			Fail(i, "body [" + c.parser.body().substr(0, 200) + "] expected [" + c.spec.expectBody.substr(0, 200) + "]");
		else
			++result_.completed;
		if (closed || c.parser.closeAfter())
			Drop(i);
	}

	// Every failure is counted, but only the first 10 keep a message. The socket is always
	// dropped, since its stream state is unknown.
	void Fail(size_t i, const std::string& why)
	{
		Connection& c = connections_[i];
		++result_.failed;
		if (result_.failures.size() < 10)
			result_.failures.push_back(c.spec.method + " " + c.spec.target + ": " + why);
		c.inFlight = false;
		Drop(i);
	}

	// Can be called more than once. After the first call fd is -1, and later calls only reset the
	// flags.
	void Drop(size_t i)
	{
		Connection& c = connections_[i];
		if (c.fd >= 0)
		{
			::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
			::close(c.fd);
		}
		c.fd = -1;
		c.connecting = false;
		c.events = 0;
	}

	void CheckTimeouts()
	{
		for (size_t i = 0; i < connections_.size(); ++i)
		{
			if (connections_[i].inFlight && MsSince(connections_[i].start) > options_.requestTimeoutMs)
				Fail(i, "timed out after " + std::to_string(options_.requestTimeoutMs) + " ms");
		}
	}

	const LoadOptions& options_;
	std::vector<Connection> connections_;
	LoadResult result_;
	uint64_t next_ = 0;
	int epoll_ = -1;
};
}  // namespace

std::string LoadResult::Summary() const
{
	std::ostringstream s;
	s << started << " started, " << completed << " answered as expected, " << failed << " failed, "
	  << connectionsOpened << " connections opened, slowest " << maxLatencyMs << " ms";
	for (const std::string& f : failures)
		s << "\n  " << f;
	return s.str();
}

std::string HttpWireForm(const HttpRequestSpec& request)
{
	std::string out = request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
	if (!request.body.empty() || request.method == "POST")
	{
		out += "Content-Type: " + request.contentType + "\r\n";
		out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
	}
	out += "\r\n";
	return out + request.body;
}

LoadResult RunHttpLoad(const LoadOptions& options)
{
	LoadRun run(options);
	return run.Run();
}

namespace
{
// A blocking connection for one request, with send and receive time-outs; -1,
// with the answer's error said, when the connect failed.
int ConnectForOne(uint16_t port, int timeoutMs, HttpAnswer& answer)
{
	const int s = ConnectTo(port, false);
	if (s < 0)
		answer.error = "connect failed";
	else
		SetTimeouts(s, timeoutMs);
	return s;
}
}  // namespace

// Each call opens its own blocking connection and closes it after one answer. Failures come back
// in answer.error.
HttpAnswer HttpOnce(uint16_t port, const HttpRequestSpec& request, int timeoutMs)
{
	HttpAnswer answer;
	const int s = ConnectForOne(port, timeoutMs, answer);
	if (s < 0)
		return answer;
	const std::string wire = HttpWireForm(request);
	if (!SendAll(s, wire.data(), wire.size()))
		answer.error = "send failed";
	else
		answer = ReadAnswer(s);
	::close(s);
	return answer;
}

// Sends only the first sendBytes bytes of the request (all of them when negative), reads up to
// readBytes bytes in pieces of at most 4096, then resets the connection. It returns false if the
// connect, the send or the read falls short, whether by close, error or time-out. Example:
// sendBytes 10 of a 40-byte request sends 10 bytes.
bool HttpCut(uint16_t port, const HttpRequestSpec& request, long sendBytes, long readBytes, int timeoutMs)
{
	const int s = ConnectTo(port, false);
	if (s < 0)
		return false;
	SetTimeouts(s, timeoutMs);
	const std::string wire = HttpWireForm(request);
	const size_t n = sendBytes < 0 ? wire.size() : std::min(wire.size(), static_cast<size_t>(sendBytes));
	bool ok = SendAll(s, wire.data(), n);
	long got = 0;
	char buffer[4096];
	while (ok && got < readBytes)
	{
		const ssize_t r = ::recv(s, buffer, static_cast<size_t>(std::min<long>(readBytes - got, sizeof(buffer))), 0);
		if (r <= 0)
			ok = false;
		else
			got += r;
	}
	CloseWithReset(s);
	return ok;
}

HttpAnswer HttpTrickle(uint16_t port, const HttpRequestSpec& request, int pauseMs, int timeoutMs)
{
	HttpAnswer answer;
	const int s = ConnectForOne(port, timeoutMs, answer);
	if (s < 0)
		return answer;
	const std::string wire = HttpWireForm(request);
	// The request line and headers go in one send, then the body goes one byte per pauseMs. A
	// 3-byte body with a 100 ms pause takes about 300 ms before the answer is read.
	const size_t head = wire.size() - request.body.size();
	bool ok = SendAll(s, wire.data(), head);
	for (size_t i = head; ok && i < wire.size(); ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
		ok = SendAll(s, wire.data() + i, 1);
	}
	if (!ok)
		answer.error = "send failed";
	else
		answer = ReadAnswer(s);
	::close(s);
	return answer;
}
