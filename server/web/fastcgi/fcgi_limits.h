// The bounds of the FastCGI port: how long a peer may keep a send, an idle
// connection, a request's header or its body waiting, how much unsent output
// a connection holds in memory and in its temporary file, how much of a body
// stays in memory (in one request, one connection and the whole process), how
// large the bodies of one connection and how many multipart parts of one
// request may be, how many parameter bytes and unfinished requests one
// connection (and the process) may hold, and how long a stop waits for the
// running requests. Read from the server parameters when the
// listener opens; nothing a peer announces changes them.
#pragma once

#include <cstddef>
#include <cstdint>

class IServer;

struct FcgiLimits
{
	int64_t sendTimeoutMs = 30000;        // "fcgi_send_timeout", seconds
	int64_t idleTimeoutMs = 60000;        // "fcgi_idle_timeout", seconds: between requests
	int64_t requestTimeoutMs = 120000;    // "fcgi_request_timeout", seconds: BEGIN_REQUEST to the end of PARAMS
	int64_t bodyTimeoutMs = 60000;        // "fcgi_body_timeout", seconds: between two pieces of a body
	int64_t stopTimeoutMs = 10000;        // "fcgi_stop_timeout", seconds: a stop waits for running requests
	// "fcgi_refusal_timeout", seconds: a refused request's web server may go
	// on sending the rest of it (read and dropped) this long in all; then it
	// is answered and its connection closed.
	int64_t refusalTimeoutMs = 30000;
	size_t outputBufferBytes = size_t(1) << 20;  // "fcgi_output_buffer", bytes: unsent output a connection holds
	// "fcgi_max_answer_spill", bytes: unsent output past the buffer that a
	// connection holds in its temporary file (0: none, the action waits).
	uint64_t maxAnswerSpillBytes = uint64_t(1) << 30;
	size_t bodySpillBytes = size_t(8) << 20;     // "fcgi_body_spill_size", bytes: past it a body goes to a file
	// "fcgi_max_body_size", bytes: the body of one request, and the bodies
	// (announced or arrived) of all open requests of one connection together.
	uint64_t maxBodyBytes = uint64_t(1) << 30;
	size_t maxParts = 1000;               // "fcgi_max_parts": multipart parts of one request
	// "fcgi_max_params_size", bytes: the PARAMS of one request, and those of
	// all unfinished requests of one connection together.
	size_t maxParamsBytes = size_t(1) << 20;
	// "fcgi_max_requests_per_connection": requests open on one connection
	// whose parameters or body are still arriving (the host never offers
	// multiplexing, so a web server opens one at a time).
	size_t maxRequestsPerConnection = 16;
	// The connections the host takes at once, as announced to a web server
	// that asks (FCGI_MAX_CONNS): the descriptor limit when it can be read.
	size_t maxConnections = 1024;
	// "fcgi_body_memory", bytes: bodies held in memory by all connections of
	// the process together; a body that would pass it goes to its file.
	uint64_t bodyMemoryBytes = uint64_t(64) << 20;
	// "fcgi_params_memory", bytes: PARAMS of the unfinished requests of all
	// connections of the process together; the connection that would pass it
	// is closed.
	uint64_t paramsMemoryBytes = uint64_t(64) << 20;
};

// The defaults above, each replaced by its server parameter when that holds a
// number (seconds may have a fraction, e.g. "0.5"); a parameter that is not a
// number, or one below 1 ms, 1 byte or 1 part, keeps its default
// ("fcgi_max_answer_spill" may be 0).
// maxConnections is the process's descriptor limit.
FcgiLimits FcgiLimitsFromParameters(IServer& server);

