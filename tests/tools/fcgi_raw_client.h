// A FastCGI client over a real socket that writes records byte for byte, for
// record-level tests of the FastCGI port (no library in between).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One record as it arrived.
struct FcgiRecord
{
	uint8_t version = 0;
	uint8_t type = 0;
	uint16_t id = 0;
	std::string content;
};

// Splits bytes into whole records; what is left over (a cut record) stays in rest.
std::vector<FcgiRecord> ParseRecords(const std::string& bytes, std::string* rest = nullptr);

class RawFcgiConnection
{
public:
	// Connects to 127.0.0.1:port; connected() tells whether it worked.
	explicit RawFcgiConnection(uint16_t port);
	~RawFcgiConnection();
	RawFcgiConnection(const RawFcgiConnection&) = delete;
	RawFcgiConnection& operator=(const RawFcgiConnection&) = delete;

	bool connected() const { return socket_ >= 0; }
	bool Send(const std::string& bytes);
	// Reads until the END_REQUEST of id arrived, the peer closed or timeoutMs
	// passed; returns every record read (those of other ids included).
	std::vector<FcgiRecord> ReadUntilEnd(uint16_t id, int timeoutMs = 5000);
	// Reads what arrives within timeoutMs.
	std::vector<FcgiRecord> ReadFor(int timeoutMs);
	// True when the peer closes the connection within timeoutMs (bytes still
	// arriving before the close are read and dropped).
	bool WaitClosed(int timeoutMs);
	bool closedByPeer() const { return closed_; }
	void Close();

private:
	int socket_ = -1;
	// One wait of up to waitMs and what arrived, parsed into whole records;
	// false when nothing came or the peer closed.
	bool ReceiveRecords(int waitMs, std::vector<FcgiRecord>& into);

	bool closed_ = false;
	std::string pending_;
};

// The STDOUT content of one request in these records.
std::string StdoutOf(const std::vector<FcgiRecord>& records, uint16_t id);
// True when these records hold the END_REQUEST of id.
bool HasEndRequest(const std::vector<FcgiRecord>& records, uint16_t id);

// One GET request with this query string on a new connection to
// 127.0.0.1:port: its STDOUT content, header block included; "" when the
// connection failed or the request did not end within timeoutMs.
std::string AnswerToQuery(uint16_t port, const std::string& query, int timeoutMs = 5000);
