/*
 * Splits raw bytes into FastCGI records and reads them from a loopback socket. RawFcgiConnection
 * keeps unparsed bytes in pending_, so a record split across reads is completed by a later read.
 * ReadUntilEnd and ReadFor call ReceiveRecords repeatedly against one deadline. closed_ latches
 * once the peer closes, and no read is tried after that. AnswerToQuery combines these for one GET
 * request with id 1.
 */
#include "tests/tools/fcgi_raw_client.h"

#include <chrono>

#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"

std::vector<FcgiRecord> ParseRecords(const std::string& bytes, std::string* rest)
{
	std::vector<FcgiRecord> records;
	size_t pos = 0;
	while (bytes.size() - pos >= 8)
	{
		const unsigned char* h = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
		// Header bytes: version, type, big-endian id in bytes 2–3, big-endian content length in
		// bytes 4–5, padding length in byte 6. For example, 0x01 0x00 gives 256 content bytes.
		// Padding is skipped, not kept.
		const size_t length = (static_cast<size_t>(h[4]) << 8) | h[5];
		const size_t padding = h[6];
		// A record that has not fully arrived stays unparsed and is left in rest.
		if (bytes.size() - pos < 8 + length + padding)
			break;
		FcgiRecord r;
		r.version = h[0];
		r.type = h[1];
		r.id = static_cast<uint16_t>((h[2] << 8) | h[3]);
		r.content = bytes.substr(pos + 8, length);
		records.push_back(r);
		pos += 8 + length + padding;
	}
	if (rest != nullptr)
		*rest = bytes.substr(pos);
	return records;
}

RawFcgiConnection::RawFcgiConnection(uint16_t port)
{
	socket_ = platform::CreateTcpSocket();
	if (socket_ < 0)
		return;
	if (!platform::Connect(socket_, platform::ResolveIPv4("127.0.0.1"), port))
	{
		platform::CloseSocket(socket_);
		socket_ = -1;
	}
}

RawFcgiConnection::~RawFcgiConnection()
{
	Close();
}

void RawFcgiConnection::Close()
{
	if (socket_ >= 0)
		platform::CloseSocket(socket_);
	socket_ = -1;
}

bool RawFcgiConnection::Send(const std::string& bytes)
{
	return nettest::SendAll(socket_, bytes);
}

namespace
{
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	// Clamped so a passed deadline gives a wait of 0, never a negative one.
	return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

bool RawFcgiConnection::ReceiveRecords(int waitMs, std::vector<FcgiRecord>& into)
{
	if (socket_ < 0 || closed_ || platform::WaitReadable(socket_, waitMs) != platform::WaitResult::Ready)
		return false;
	char buffer[65536];
	const long n = platform::ReceiveSome(socket_, buffer, sizeof(buffer));
	// Both 0 (orderly close) and an error count as closed.
	if (n <= 0)
	{
		closed_ = true;
		return false;
	}
	pending_.append(buffer, static_cast<size_t>(n));
	for (FcgiRecord& r : ParseRecords(pending_, &pending_))
		into.push_back(std::move(r));
	return true;
}

std::vector<FcgiRecord> RawFcgiConnection::ReadUntilEnd(uint16_t id, int timeoutMs)
{
	std::vector<FcgiRecord> all;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	// Ends once id's END_REQUEST is seen, or a wait brings nothing, or the peer closes. A read
	// that completes no record still continues the loop.
	while (!HasEndRequest(all, id) && ReceiveRecords(RemainingMs(deadline), all))
	{
	}
	return all;
}

std::vector<FcgiRecord> RawFcgiConnection::ReadFor(int timeoutMs)
{
	std::vector<FcgiRecord> all;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (ReceiveRecords(RemainingMs(deadline), all))
	{
	}
	return all;
}

bool RawFcgiConnection::WaitClosed(int timeoutMs)
{
	// closed_ may already be true from an earlier read.
	ReadFor(timeoutMs);
	return closed_;
}

std::string StdoutOf(const std::vector<FcgiRecord>& records, uint16_t id)
{
	std::string out;
	for (const FcgiRecord& r : records)
		if (r.type == 6 && r.id == id)
			out += r.content;
	return out;
}

bool HasEndRequest(const std::vector<FcgiRecord>& records, uint16_t id)
{
	for (const FcgiRecord& r : records)
		if (r.type == 3 && r.id == id)
			return true;
	return false;
}

std::string AnswerToQuery(uint16_t port, const std::string& query, int timeoutMs)
{
	RawFcgiConnection connection(port);
	// The empty Params record ends the parameter stream, and the empty Stdin record ends the
	// input.
	if (!connection.connected() ||
		!connection.Send(fcgi_records::BeginRequest(1) +
			fcgi_records::Params(1, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}) +
			fcgi_records::Params(1, {}) + fcgi_records::Stdin(1, "")))
		return "";
	const std::vector<FcgiRecord> records = connection.ReadUntilEnd(1, timeoutMs);
	// Returns "" without END_REQUEST, even if some STDOUT content arrived.
	return HasEndRequest(records, 1) ? StdoutOf(records, 1) : "";
}
