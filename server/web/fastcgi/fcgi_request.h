// A request of the FastCGI driver (fcgi_protocol_driver.h), and the stream
// its answer is written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/interface/IOutputStream.h"
#include "server/interface/Types.h"
#include "server/actions/action_runner.h"
#include "server/web/fastcgi/fcgi_body_storage.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_output_callback.h"

class FCGIRequest;
class IFile;
class MultipartUpload;

// What keeps a request (its driver) and hears when its answer has ended.
class FcgiRequestKeeper
{
public:
	// The request's end went out: its id is free, and the keeper deletes it
	// once its taker has released it.
	virtual void RequestEnded(FCGIRequest& request) = 0;

protected:
	~FcgiRequestKeeper() = default;
};

// One FastCGI request, and the output stream of its action. Made and owned by
// its driver; used only by the thread that holds the driver's connection. Its
// state is the driver's to change as records arrive, through the calls of
// "Filled in by the driver" below; the request handler reads it and says,
// through the methods before them, how its answer ends.
class FCGIRequest final : public IOutputStream, public IAnswerEnd
{
public:
	// Why the body cannot be used (fcgi_body_storage.h).
	using BodyFault = FcgiBodyFault;
	// Why its header cannot be used: its answer is 431 and the connection
	// closes after it.
	enum class HeaderFault
	{
		None,
		ParamsTooLarge,   // past fcgi_max_params_size
		TooManyRequests   // one more than fcgi_max_requests_per_connection
	};

	// Writes through output, tells keeper of its end, and counts its body in
	// bodies; all three must outlive it.
	FCGIRequest(FcgiOutputCallback& output, FcgiRequestKeeper& keeper, FcgiBodyBounds& bodies, uint16_t requestId,
		int requestRole, bool keep);
	// Removes the spilled body's file and the files of its upload.
	~FCGIRequest();
	FCGIRequest(const FCGIRequest&) = delete;
	FCGIRequest& operator=(const FCGIRequest&) = delete;

	// One STDOUT record (STDERR with error_stream) holding the data; nothing
	// for 0 bytes. More than 65535 bytes: std::out_of_range, nothing sent. A
	// failing send: std::runtime_error from the callback.
	void Write(const char* data, size_t length, bool error_stream = false) override;  // 0
	void Write(const std::string& data) override;                                     // 1

	// Sends the empty STDOUT and STDERR records and END_REQUEST (32 bytes):
	// the request is ended and its id free for a new request; the object lives
	// until its taker releases it (FCGIProtocolDriver::Release). After a
	// WriteLast that ended the request, sends nothing more. When the send
	// throws, the request stays open.
	void EndRequest();
	// Answers a role the host does not play: END_REQUEST with protocolStatus
	// 3 (unknown role), nothing else; ended as by EndRequest. When the send
	// throws, the request stays open.
	void EndUnknownRole();
	// With EndWithLastWrite asked and the request not aborted: the STDOUT
	// record of the data (none for 0 bytes) and the 32 bytes of EndRequest, in
	// one send; EndRequest then sends nothing more. Otherwise as Write.
	void WriteLast(const char* data, size_t length) override;

	// Asked by the one who will call EndRequest once the action is done: the
	// action's last write may carry the end of the answer.
	void EndWithLastWrite(bool asked) { endWithLastWrite_ = asked; }
	// The request handler takes the request on: from then on an abort only
	// marks it (the handler answers), before it the driver ends it at once.
	void StartAction() { actionStarted_ = true; }

	uint16_t id() const { return id_; }
	int role() const { return role_; }                   // 1: responder
	bool keepConnection() const { return keepConnection_; }  // bit 0 of the BEGIN_REQUEST flags
	// An ABORT_REQUEST came while its action ran.
	bool aborted() const { return aborted_; }
	// The PARAMS pairs, decoded at the end of their stream (empty before).
	const StrMap& params() const { return params_; }
	// Hands the pairs over, leaving none: for the request handler, once the
	// request is complete and nothing of the driver reads them any more.
	StrMap TakeParams() { return std::move(params_); }
	// The body in arrival order: in stdinData while it is no larger than the
	// spill size, else in stdinFile (owned, removed with the request; then
	// stdinData is empty). stdinLength counts it either way.
	const std::string& stdinData() const { return body_.data(); }
	IFile* stdinFile() const { return body_.file(); }
	// A multipart/form-data body whose parameters came first is cut into its
	// parts' files as it arrives (owned; then stdinData is empty and
	// stdinFile null). Null for every other body.
	MultipartUpload* upload() const { return body_.upload(); }
	uint64_t stdinLength() const { return body_.length(); }
	BodyFault bodyFault() const { return bodyFault_; }
	HeaderFault headerFault() const { return headerFault_; }
	// A refused request whose time to take in the rest ran out: it was
	// completed before its end, so the connection cannot go on.
	bool refusalCut() const { return refusalCut_; }
	// The body is complete (its empty STDIN record came, its refusal was
	// cut short, or its role needs none).
	bool stdinComplete() const { return stdinComplete_; }
	// Ended towards the web server; its id is free.
	bool Ended() const { return ended_; }
	// The bounds its connection was accepted with.
	const FcgiLimits& limits() const { return bodies_.limits(); }
	// The request handler has taken it on (StartAction).
	bool actionStarted() const { return actionStarted_; }

	// Filled in by the driver as the request's records arrive.

	// An ABORT_REQUEST came while its action ran.
	void MarkAborted() { aborted_ = true; }
	// The decoded pairs, at the end of the PARAMS stream.
	void SetParams(StrMap params) { params_ = std::move(params); }
	// Where the body is stored as it arrives.
	FcgiBody& body() { return body_; }
	// The body is complete: its empty STDIN record came, or its role needs none.
	void CompleteBody() { stdinComplete_ = true; }
	// A refused body: what came of it is dropped and its claim released, and
	// the rest will be dropped as it comes (the driver starts the refusal).
	void RefuseBody(BodyFault fault);
	// A refused header: its answer is the fault's.
	void RefuseHeader(HeaderFault fault) { headerFault_ = fault; }
	// A refused request completed before its end (see refusalCut).
	void CutRefusal()
	{
		refusalCut_ = true;
		stdinComplete_ = true;
	}

private:
	const uint16_t id_;
	const int role_;
	const bool keepConnection_;
	FcgiOutputCallback& output_;  // not owned
	FcgiRequestKeeper& keeper_;   // not owned
	FcgiBodyBounds& bodies_;      // not owned
	bool aborted_ = false;
	StrMap params_;
	FcgiBody body_;
	BodyFault bodyFault_ = BodyFault::None;
	HeaderFault headerFault_ = HeaderFault::None;
	bool refusalCut_ = false;
	bool stdinComplete_ = false;
	bool endWithLastWrite_ = false;
	bool actionStarted_ = false;
	bool ended_ = false;    // its end went out; its id was freed
	bool endSent_ = false;  // WriteLast sent the end of the request
};
