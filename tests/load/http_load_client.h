// A small HTTP/1.1 load client for the load tests: many keep-alive connections
// to 127.0.0.1 driven by one epoll thread over non-blocking sockets, each
// answer checked against what the request expects. Also the blocking one-shot
// clients the fault tests use (cut requests, cut bodies, cut answers, bodies
// trickled byte by byte).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HttpRequestSpec
{
	std::string method = "GET";
	std::string target = "/";  // path and query
	std::string body;          // sent with Content-Length when not empty (or for POST)
	std::string contentType = "application/x-www-form-urlencoded";
	int expectStatus = 200;
	std::string expectBody;  // the whole answer body expected
};

struct LoadOptions
{
	uint16_t port = 0;
	int connections = 1;
	int durationMs = 1000;  // no new request starts after this...
	// ...unless fewer than this many have been answered as expected: then new
	// ones go on starting until they have (or one fails, or the hang bound
	// passes), so that a count a test relies on is reached at any pace.
	uint64_t minCompleted = 0;
	// Hang bounds, never reached by a request that is only slow.
	int requestTimeoutMs = 60000;  // a request older than this fails
	int drainTimeoutMs = 60000;    // waiting for the requests in flight at the end
	// Requests numbered 0, 1, ... over all connections. Called on the client's thread.
	std::function<HttpRequestSpec(uint64_t number)> makeRequest;
};

struct LoadResult
{
	uint64_t started = 0;
	uint64_t completed = 0;  // answered as expected
	uint64_t failed = 0;     // wrong answer, error, time-out, or left in flight
	uint64_t connectionsOpened = 0;
	int64_t maxLatencyMs = 0;
	std::vector<std::string> failures;  // the first few, as text
	std::string Summary() const;
};

// Runs the load until durationMs has passed, minCompleted requests have been
// answered, and every request has ended (or drainTimeoutMs more passed).
// Blocks the calling thread.
LoadResult RunHttpLoad(const LoadOptions& options);

// One request over a fresh blocking connection; the answer's status (-1 on a
// transport error, time-out or cut answer) and body.
struct HttpAnswer
{
	int status = -1;
	std::string body;
	std::string error;
};
HttpAnswer HttpOnce(uint16_t port, const HttpRequestSpec& request, int timeoutMs = 30000);

// Sends the first sendBytes bytes of the request's wire form (all when
// negative), then reads readBytes bytes of the answer (none when 0), then
// closes the connection with a reset. True when every step worked.
bool HttpCut(uint16_t port, const HttpRequestSpec& request, long sendBytes, long readBytes, int timeoutMs = 10000);

// Sends the request with its body one byte at a time, pauseMs apart, and
// reads the answer.
HttpAnswer HttpTrickle(uint16_t port, const HttpRequestSpec& request, int pauseMs, int timeoutMs = 60000);

// The bytes a request is sent as.
std::string HttpWireForm(const HttpRequestSpec& request);
