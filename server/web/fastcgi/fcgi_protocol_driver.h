// FastCGI 1.0 over one web-server connection: the driver parses the records
// that arrive, keeps the requests open on the connection and answers record
// types it does not read; every request writes its answer through the
// connection's output callback. The driver owns no socket, so it is driven and
// tested from byte strings. It sits over the record codec (fcgi_record.h),
// the answer records (fcgi_answer_records.h), the bytes held for a request
// (fcgi_held_bytes.h), the bodies' storage and bounds (fcgi_body_storage.h)
// and the memory budget its listener shares among its connections
// (fcgi_memory_budget.h); its requests are in fcgi_request.h, its output
// callback in fcgi_output_callback.h.
//
// Not thread safe: a driver, its requests and its callback belong to one
// connection and are used by one thread at a time (the worker holding it).
// Parser diagnostics go to the server's log at level 2 (to standard error,
// one flushed line each, for a driver without a server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/interface/Types.h"
#include "server/web/fastcgi/fcgi_body_storage.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_memory_budget.h"
#include "server/web/fastcgi/fcgi_output_callback.h"
#include "server/web/fastcgi/fcgi_request.h"

class IServer;

// Base of the driver's protocol errors.
class fcgi_error : public std::runtime_error
{
public:
	explicit fcgi_error(const std::string& what) : std::runtime_error(what) {}
};

// A record whose version byte is not 1: the connection cannot go on.
class unsupported_fcgi_version : public fcgi_error
{
public:
	explicit unsupported_fcgi_version(unsigned version);
};

// A record that cannot be what it says (a name-value length past its record's
// end, a BEGIN_REQUEST shorter than its 8 bytes): the stream is out of step and
// the connection cannot go on.
class malformed_fcgi_record : public fcgi_error
{
public:
	malformed_fcgi_record(const char* what, unsigned id);
};

// A connection whose parameters would pass the bound of all connections
// together (fcgi_params_memory, in the memory budget): logged once through the server, and the connection
// cannot go on. The connection's own bounds refuse the request instead (see
// FeedInput).
class fcgi_limit_exceeded : public fcgi_error
{
public:
	explicit fcgi_limit_exceeded(const std::string& what) : fcgi_error(what) {}
};

// A BEGIN_REQUEST for an id that is open already.
class duplicate_begin_request : public fcgi_error
{
public:
	explicit duplicate_begin_request(unsigned id);
};

// A BEGIN_REQUEST for request id 0, which only management records use.
class management_id_request : public fcgi_error
{
public:
	management_id_request();
};

// Passed on unchanged by FeedInput when a record handler raises it. No handler
// of the host raises it today; the type and its pass-through stay as defined.
class fcgi_io_callback_error : public std::runtime_error
{
public:
	explicit fcgi_io_callback_error(const std::string& what) : std::runtime_error(what) {}
};

class FCGIProtocolDriver : private FcgiRequestKeeper
{
public:
	// Where the driver and its requests write. Send delivers all bytes or throws.
	using OutputCallback = FcgiOutputCallback;

	// The callback is not owned and must outlive the driver, and so must the
	// budget, which the connections of a listener share. Bodies are bounded by
	// the limits' spill size and largest body, parameters and unfinished
	// requests by theirs. A body past the spill size goes to a scratch file of
	// the server (which must outlive the driver), and so does one for which
	// the bodies held in memory by this connection together (bounded by the
	// spill size too) or by the budget (bodyMemoryBytes) have no room;
	// without a server (null) such a body is not stored and nothing is
	// logged. The bodies of the connection's open requests, each counted as
	// announced until it has ended, are bounded together by the largest body:
	// the request that would pass it is refused as too large. The unfinished
	// PARAMS counted in the budget are bounded by paramsMemoryBytes.
	FCGIProtocolDriver(OutputCallback* callback, IServer* server, const FcgiLimits& limits, FcgiMemoryBudget& budget);
	// Deletes every request still open (never ended). Does not delete the callback.
	~FCGIProtocolDriver();
	FCGIProtocolDriver(const FCGIProtocolDriver&) = delete;
	FCGIProtocolDriver& operator=(const FCGIProtocolDriver&) = delete;

	// Appends the bytes and handles every whole record now buffered, in order.
	// Throws unsupported_fcgi_version (the offending record stays buffered),
	// malformed_fcgi_record, fcgi_limit_exceeded and fcgi_io_callback_error;
	// also duplicate_begin_request and management_id_request, after their
	// diagnostic: the peer has broken the protocol and the connection cannot
	// go on. Any other failure inside a record is diagnosed and terminates
	// only that record's request. Records for ids not open are diagnosed once
	// per kind on a driver, then ignored quietly.
	//
	// GET_VALUES is answered with GET_VALUES_RESULT holding the names asked
	// for that the host knows (FCGI_MAX_CONNS, FCGI_MAX_REQS, FCGI_MPXS_CONNS).
	//
	// PARAMS are one stream per request: its records' contents are held as
	// bytes and decoded into params at its empty record, so a pair may run on
	// into the next record. An ABORT_REQUEST for a request whose action has
	// not started is answered with END_REQUEST at once and the request is
	// terminated (its id free again); one whose action started is marked
	// aborted. Records for the id of a request the host ended before its body
	// had ended are dropped without a word until the id begins again.
	//
	// A request past a bound is refused, not dropped, so that its web server
	// gets an answer: parameters past the size bound (its own, or those of all
	// unfinished requests together) or one request more than the bound on
	// unfinished requests give it a headerFault, a body past the largest body
	// (its own, or the connection's bodies together), or one that cannot be
	// stored, a bodyFault; each is logged once (a warning). A refused request
	// counts in no bound any more. What arrives for it is dropped, and it is
	// complete only at its empty STDIN record (and the end of its PARAMS), so
	// that the answer goes out once the web server has sent everything, or
	// when CutRefusals says its time is up. After a headerFault the
	// connection closes once the request is answered: BEGIN_REQUESTs after it
	// are ignored quietly. Parameters that would pass the budget's bound
	// (paramsMemoryBytes) throw fcgi_limit_exceeded instead.
	void FeedInput(const char* data, size_t length);

	// The oldest request whose PARAMS stream has ended and that was not taken
	// yet; null when there is none. The request stays owned by the driver and
	// is handed out at most once; later input may terminate it (an abort, a
	// second BEGIN_REQUEST for its id), so it is used before the next
	// FeedInput. For readers of requests whose body may still be arriving.
	FCGIRequest* TakeReadyRequest();

	// The next request to run: of those whose PARAMS stream has ended and that
	// were not taken yet, the first (in the order their PARAMS ended) whose
	// body is complete, so that multiplexed requests may complete out of
	// order; null when there is none. A request terminated meanwhile is never
	// handed out. The request stays owned by the driver; the taker gives it
	// back with Release once it is done with it.
	FCGIRequest* TakeCompleteRequest();
	// True when TakeCompleteRequest would hand out a request now.
	bool CompleteRequestWaiting() const;

	// The taker of a request is done with it: an ended request (EndRequest,
	// EndUnknownRole, or a WriteLast that ended it) is deleted now; one not
	// ended (aborted, or its end failed to send) stays open in the driver until
	// the driver is destroyed.
	void Release(FCGIRequest* request);

	// Deletes the request of that id (no-op for an id not open).
	void TerminateRequest(uint16_t id);

	OutputCallback* outputCallback() const { return outputCallback_; }
	// The server of the spilled bodies' files; may be null.
	IServer* server() const { return server_; }
	// The bounds the connection was accepted with.
	const FcgiLimits& limits() const { return bodies_.limits(); }
	// Number of open requests (for diagnostics and tests).
	size_t OpenRequestCount() const { return requests_.size(); }
	// For a connection about to wait for its peer: the uploads of its open
	// requests write out what they hold (see MultipartUpload::WriteOut).
	void WriteOutUploads();
	// True when no request is open and no part of a record is buffered: the
	// connection is between requests.
	bool BetweenRequests() const
	{
		return requests_.empty() && inputBuffer_.size() == inputStart_ && passing_.content + passing_.padding == 0;
	}
	// The bytes of the STDIN record being passed on that are still to come
	// (its content and padding; 0 at a record's start): they complete no
	// request, so they may be fed at once however many they are.
	size_t StdinBytesAhead() const { return passing_.content + passing_.padding; }
	// True while an open request's PARAMS stream has not ended.
	bool ParamsArriving() const;
	// True while a refused request is still taking in what it is sent (its
	// answer waits for the end of it).
	bool RefusalPending() const;
	// Completes every refused request still taking in what it is sent, marked
	// cut: its answer goes out now and the connection closes after it (the
	// stream is not in step any more). They become ready for TakeReadyRequest.
	void CutRefusals();

private:
	// The driver's own account of an open request, beside the request.
	struct Track
	{
		bool readyQueued = false;  // its empty PARAMS record was seen
		bool stdinEnded = false;   // its empty STDIN record was seen
		bool ignoreBody = false;   // a role the host does not play: no body is kept
		bool unfinished = true;    // counted in the unfinished requests
		bool refused = false;      // past a bound: answered with its fault
		std::string paramsStream;  // PARAMS content until the empty record
		size_t paramsBytes = 0;    // PARAMS content received, all records
		uint64_t announcedLength = 0;  // its CONTENT_LENGTH, read once its PARAMS ended
	};
	// An open request and its account.
	struct Open
	{
		std::unique_ptr<FCGIRequest> request;
		Track track;
	};

	// The request's end went out (FCGIRequest::EndRequest, EndUnknownRole).
	void RequestEnded(FCGIRequest& request) override;

	// continued: more of a STDIN record whose first piece was handled.
	void HandleRecord(uint8_t type, uint16_t id, const char* content, size_t length, bool continued = false);
	// HandleRecord, with a failure that leaves the connection usable ending
	// only the request; the rest propagate.
	void HandleGuarded(uint8_t type, uint16_t id, const char* content, size_t length, bool continued);
	// The next bytes of the STDIN record being passed on, content first.
	size_t PassStdin(const char* data, size_t length);
	void BeginRequest(uint16_t id, const char* content, size_t length);
	void Params(uint16_t id, const char* content, size_t length);
	// A header fault was just set: logs the line, drops what the request
	// holds and starts its refusal.
	void RefuseHeader(Open& open, const std::string& line);
	// Drops what the refused request holds of its PARAMS and body and marks
	// it refused.
	void StartRefusal(Open& open);
	void EndParams(Open& open);
	// Stores the next piece of the request's body; a piece past a bound or
	// not stored refuses the body.
	void AppendStdin(Open& open, const char* content, size_t length);
	void Abort(Open& open);
	// Once the request is complete it no longer counts as unfinished.
	void Settle(Open& open);
	// A request about to go: it no longer counts in any bound.
	void Unclaim(Open& open);

	// Ends a request that was answered: its id is free at once; when its body
	// had not ended, the rest of it is dropped quietly. One its taker answered
	// (`taken`) is deleted when the taker releases it, any other now.
	void Finish(Open& open, bool taken);
	// Takes the request of that id out of requests_ and its counts; null when
	// the id is not open.
	std::unique_ptr<FCGIRequest> Unlist(uint16_t id);
	bool Quiet(uint16_t id) const { return !quietIds_.empty() && quietIds_[id]; }
	[[noreturn]] void Exceeded(const std::string& what);
	void AnswerUnknownType(uint8_t type);
	void AnswerGetValues(const char* content, size_t length);
	// A diagnostic line: the server's log, or standard error without one.
	void Diagnose(const std::string& line) const;
	// The line of a record (ABORT_REQUEST, PARAMS, STDIN) for an id not
	// open, the first time for its type.
	void DiagnoseIgnored(uint8_t type, uint16_t id);
	Open* Find(uint16_t id);
	const Open* Find(uint16_t id) const;

	OutputCallback* outputCallback_;
	IServer* const server_;
	// The bodies of the open requests together; outlives them.
	FcgiBodyBounds bodies_;
	std::map<uint16_t, Open> requests_;
	std::deque<uint16_t> readyIds_;
	std::string inputBuffer_;
	size_t inputStart_ = 0;  // bytes at the front of inputBuffer_ already handled
	// A STDIN record whose content goes to its request piece by piece as it
	// arrives, so that a body is not gathered record by record first: what
	// is still to come of it.
	struct StdinPassing
	{
		uint16_t id = 0;
		size_t content = 0;
		size_t padding = 0;
		bool begun = false;  // a piece of its content was handled
	};
	StdinPassing passing_;
	// Requests their taker has not released yet whose id was freed by their
	// end.
	std::vector<std::unique_ptr<FCGIRequest>> ended_;
	FcgiMemoryBudget& budget_;  // not owned
	// Requests whose parameters or body are still arriving, and the PARAMS
	// bytes they hold (raw or decoded) together.
	size_t unfinishedCount_ = 0;
	size_t unfinishedParamsBytes_ = 0;
	std::vector<bool> quietIds_;  // by id; made on first use
	unsigned ignoredKinds_ = 0;   // bits of the kinds of ignored records diagnosed
	bool headerRefused_ = false;  // a headerFault was given: no request begins any more
};
