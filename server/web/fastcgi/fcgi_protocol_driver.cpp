/*
 * Turns the bytes a connection feeds in into FastCGI records and those into requests. FeedInput
 * buffers what is incomplete, streams STDIN content straight through PassStdin, and sends each
 * record through HandleGuarded to HandleRecord. Each request lives in requests_ with its Track.
 * Its id joins readyIds_ once its PARAMS end. It counts as unfinished, holding its share of the
 * connection's and the shared parameter bytes, until its STDIN is complete too (Settle) or it
 * leaves (Unclaim). A request ended by its handler waits in ended_ until Release frees it.
 */
#include "server/web/fastcgi/fcgi_protocol_driver.h"

#include <algorithm>
#include <iostream>

#include "server/interface/IServer.h"
#include "server/web/fastcgi/fcgi_answer_records.h"
#include "server/web/fastcgi/fcgi_held_bytes.h"
#include "server/web/fastcgi/fcgi_record.h"
#include "server/web/fastcgi/kept_params.h"
#include "server/web/fastcgi/multipart_parser.h"

using namespace fcgi_record;

namespace
{
// Replaces the first "%u" in text with the decimal number: "id %u." with 7 gives "id 7.".
std::string Format(const char* text, unsigned number)
{
	std::string s(text);
	const size_t at = s.find("%u");
	return s.replace(at, 2, std::to_string(number));
}
}  // namespace

unsupported_fcgi_version::unsupported_fcgi_version(unsigned version)
	: fcgi_error(Format("FCGIProtocolDriver cannot handle protocol version %u.", version))
{
}

malformed_fcgi_record::malformed_fcgi_record(const char* what, unsigned id) : fcgi_error(Format(what, id)) {}

duplicate_begin_request::duplicate_begin_request(unsigned id)
	: fcgi_error(Format("FCGIProtocolDriver received duplicate BEGIN_REQUEST id %u.", id))
{
}

management_id_request::management_id_request()
	: fcgi_error("FCGIProtocolDriver received BEGIN_REQUEST for the management id 0.")
{
}

FCGIProtocolDriver::FCGIProtocolDriver(OutputCallback* callback, IServer* server, const FcgiLimits& limits,
	FcgiMemoryBudget& budget)
	: outputCallback_(callback), server_(server), bodies_(server, limits, budget), budget_(budget)
{
}

// Unclaim gives back each open request's unfinished counts and body claim before it is freed, so
// the shared budget keeps no share of a connection that is gone.
FCGIProtocolDriver::~FCGIProtocolDriver()
{
	for (auto& entry : requests_)
	{
		Unclaim(entry.second);
		entry.second.request.reset();
	}
	requests_.clear();
	ended_.clear();
	inputBuffer_.clear();
	readyIds_.clear();
}

void FCGIProtocolDriver::FeedInput(const char* data, size_t length)
{
	// STDIN content still owed by a record whose header came in an earlier feed is handled
	// straight from data; only what follows it is buffered.
	const size_t passed = PassStdin(data, length);
	data += passed;
	length -= passed;
	inputBuffer_.append(data, length);
	// Each complete record at inputStart_ is handled in turn; inputStart_ moves past it even when
	// handling throws, so a later feed never handles the same record again.
	while (inputBuffer_.size() - inputStart_ >= kHeaderLength)
	{
		const Header header = ReadHeader(inputBuffer_.data() + inputStart_);
		if (header.version != 1)
			throw unsupported_fcgi_version(header.version);
		const uint8_t type = header.type;
		const uint16_t id = header.id;
		const size_t contentLength = header.contentLength;
		const size_t paddingLength = header.paddingLength;
		const size_t recordLength = header.RecordLength();
		// An incomplete record ends the loop. For STDIN with content, the part that arrived is
		// handled now and passing_ keeps what the next feeds still owe: with 1000 content and 8
		// padding bytes announced and 300 arrived, 300 are handled and 700 and 8 are owed.
		if (inputBuffer_.size() - inputStart_ < recordLength)
		{
			if (type == kStdin && contentLength > 0)
			{
				// What came of its content is handled now, the rest as it comes.
				const char* content = inputBuffer_.data() + inputStart_ + kHeaderLength;
				const size_t have = inputBuffer_.size() - inputStart_ - kHeaderLength;
				passing_ = StdinPassing{id, contentLength, paddingLength, false};
				// The partial record, header included, counts as consumed, so the erase below
				// drops it; passing_ now carries all that its header said.
				inputStart_ = inputBuffer_.size();
				PassStdin(content, have);
			}
			break;
		}
		const char* content = inputBuffer_.data() + inputStart_ + kHeaderLength;
		try
		{
			HandleGuarded(type, id, content, contentLength, false);
		}
		catch (...)
		{
			inputStart_ += recordLength;
			throw;
		}
		inputStart_ += recordLength;
	}
	// Handled records leave the buffer once per feed, not once per record.
	if (inputStart_ > 0)
	{
		inputBuffer_.erase(0, inputStart_);
		inputStart_ = 0;
	}
}

// Takes owed content first, then owed padding, and returns how many bytes it took; with nothing
// owed it takes none. With 700 content and 8 padding owed and 710 bytes fed, it handles 700, skips
// 8 and returns 708, leaving 2 for FeedInput's buffer.
size_t FCGIProtocolDriver::PassStdin(const char* data, size_t length)
{
	const size_t content = std::min(length, passing_.content);
	const size_t padding = std::min(length - content, passing_.padding);
	passing_.content -= content;
	passing_.padding -= padding;
	if (content > 0)
	{
		// Only a record's first slice goes as not continued, so a STDIN record for a missing id is
		// diagnosed once, not once per slice.
		const bool continued = passing_.begun;
		passing_.begun = true;
		HandleGuarded(kStdin, passing_.id, data, content, continued);
	}
	return content + padding;
}

// Protocol faults, limit breaches and callback errors leave through FeedInput to its caller, a
// duplicate id or id 0 after a log line; any other exception is logged and ends only that request
// through TerminateRequest, and the connection goes on.
void FCGIProtocolDriver::HandleGuarded(uint8_t type, uint16_t id, const char* content, size_t length, bool continued)
{
	try
	{
		HandleRecord(type, id, content, length, continued);
	}
	catch (const fcgi_io_callback_error&)
	{
		throw;
	}
	catch (const malformed_fcgi_record&)
	{
		throw;
	}
	catch (const fcgi_limit_exceeded&)
	{
		throw;
	}
	catch (const duplicate_begin_request& e)
	{
		Diagnose("Caught exception while processing request #" + std::to_string(id) + ": " + e.what());
		throw;
	}
	catch (const management_id_request& e)
	{
		Diagnose("Caught exception while processing request #" + std::to_string(id) + ": " + e.what());
		throw;
	}
	catch (const std::exception& e)
	{
		Diagnose("Caught exception while processing request #" + std::to_string(id) + ": " + e.what());
		TerminateRequest(id);
	}
	catch (...)
	{
		Diagnose("Caught unknown exception while processing request #" + std::to_string(id) + ".");
		TerminateRequest(id);
	}
}

void FCGIProtocolDriver::HandleRecord(uint8_t type, uint16_t id, const char* content, size_t length, bool continued)
{
	switch (type)
	{
	case kBeginRequest:
		BeginRequest(id, content, length);
		return;
	case kAbortRequest:
		if (Open* open = Find(id))
			Abort(*open);
		else if (!Quiet(id))
			DiagnoseIgnored(kAbortRequest, id);
		return;
	case kParams:
		Params(id, content, length);
		return;
	case kStdin:
	{
		Open* open = Find(id);
		if (open == nullptr)
		{
			if (!continued && !Quiet(id))
				DiagnoseIgnored(kStdin, id);
			return;
		}
		FCGIRequest& request = *open->request;
		if (length == 0)
		{
			open->track.stdinEnded = true;
			request.CompleteBody();
			// Now what arrived is all it holds, whatever was announced.
			if (request.body().claimed() != 0)
				request.body().Claim(0, true, open->track.announcedLength);
		}
		else if (!open->track.ignoreBody && request.headerFault() == FCGIRequest::HeaderFault::None)
		{
			AppendStdin(*open, content, length);
		}
		Settle(*open);
		return;
	}
	case kGetValues:
		AnswerGetValues(content, length);
		return;
	// Any other type, and any type this switch does not handle, is answered with UNKNOWN_TYPE.
	default:
		AnswerUnknownType(type);
		return;
	}
}

void FCGIProtocolDriver::BeginRequest(uint16_t id, const char* content, size_t length)
{
	if (id == 0)
		throw management_id_request();
	if (Find(id) != nullptr)
		throw duplicate_begin_request(id);
	// Its body is 8 bytes; a shorter one means the records are out of step.
	if (length < 8)
		throw malformed_fcgi_record("FCGIProtocolDriver received short BEGIN_REQUEST id %u.", id);
	// The connection ends once the refused request is answered: nothing
	// more begins on it (nor takes memory).
	if (headerRefused_)
		return;
	// The role is the first two bytes, big-endian; bit 0 of the flags byte, FastCGI's
	// keep-connection flag, goes to the request.
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content);
	const int role = bytes[0] * 256 + bytes[1];
	Open& open = requests_[id];
	FcgiRequestKeeper& keeper = *this;
	open.request = std::make_unique<FCGIRequest>(*outputCallback_, keeper, bodies_, id, role, (bytes[2] & 1) != 0);
	// The limit counts the unfinished requests before this one: with a limit of 4 and 4
	// unfinished, the fifth is made and counted, then its header is refused.
	const size_t most = limits().maxRequestsPerConnection;
	const bool tooMany = unfinishedCount_ >= most;
	++unfinishedCount_;
	// quietIds_ exists only once some request has ended early; a new request under a quiet id
	// makes that id heard again.
	if (!quietIds_.empty())
		quietIds_[id] = false;
	if (tooMany)
	{
		open.request->RefuseHeader(FCGIRequest::HeaderFault::TooManyRequests);
		RefuseHeader(open, "FastCGI connection closed: request " + std::to_string(id) +
				" is one more unfinished request than fcgi_max_requests_per_connection (" +
				std::to_string(most) + ") allows");
	}
}

void FCGIProtocolDriver::Params(uint16_t id, const char* content, size_t length)
{
	Open* open = Find(id);
	if (open == nullptr)
	{
		if (!Quiet(id))
			DiagnoseIgnored(kParams, id);
		return;
	}
	FCGIRequest& request = *open->request;
	Track& track = open->track;
	// Once PARAMS have ended, both an empty record and further content are ignored.
	if (track.readyQueued)
		return;  // the stream has ended: neither a second end nor more content counts
	if (length == 0)
		return EndParams(*open);
	if (request.headerFault() != FCGIRequest::HeaderFault::None)
		return;  // refused: dropped as it comes
	// Each check compares the length with the room left, most less what is held, so no sum can
	// overflow: with most 1024 and 1000 held, a 30-byte record is refused.
	const size_t most = limits().maxParamsBytes;
	if (length > most - std::min(track.paramsBytes, most))
	{
		request.RefuseHeader(FCGIRequest::HeaderFault::ParamsTooLarge);
		return RefuseHeader(*open, "FastCGI connection closed: parameters of request " + std::to_string(id) +
				" exceed fcgi_max_params_size (" + std::to_string(most) + " bytes)");
	}
	// The second check bounds the parameters of every unfinished request of this connection
	// together by the same limit.
	if (length > most - std::min(unfinishedParamsBytes_, most))
	{
		request.RefuseHeader(FCGIRequest::HeaderFault::ParamsTooLarge);
		return RefuseHeader(*open, "FastCGI connection closed: parameters of its " +
				std::to_string(unfinishedCount_) + " unfinished requests together exceed fcgi_max_params_size (" +
				std::to_string(most) + " bytes)");
	}
	const uint64_t sharedMost = limits().paramsMemoryBytes;
	// A failed shared reservation counts nothing, and Exceeded throws before anything is appended.
	if (!budget_.ReserveParams(length, sharedMost))
	{
		Exceeded("FastCGI connection closed: parameters of the unfinished requests of all connections together "
			"would exceed fcgi_params_memory (" + std::to_string(sharedMost) + " bytes)");
	}
	// Held as bytes until the stream ends: a peer claims what it sent, not
	// the map nodes of its pairs.
	if (track.paramsStream.empty())
		TakeKeptParamsStream(track.paramsStream, most);
	AppendBounded(track.paramsStream, content, length, most);
	track.paramsBytes += length;
	unfinishedParamsBytes_ += length;  // an open stream is an unfinished request
}

void FCGIProtocolDriver::WriteOutUploads()
{
	for (auto& entry : requests_)
	{
		if (MultipartUpload* upload = entry.second.request->upload())
			upload->WriteOut();
	}
}

// Decodes the whole stream once it ends, hands the pairs to the request, queues its id as ready
// and decides from the role whether a body is kept.
void FCGIProtocolDriver::EndParams(Open& open)
{
	FCGIRequest& request = *open.request;
	Track& track = open.track;
	if (request.headerFault() != FCGIRequest::HeaderFault::None)
	{
		// Nothing of it was kept: it waits for the end of its body.
		track.readyQueued = true;
		readyIds_.push_back(request.id());
		Settle(open);
		return;
	}
	const std::string& stream = track.paramsStream;
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
	const size_t length = stream.size();
	size_t pos = 0;
	// Filled beside the request and handed over whole: the map's nodes move
	// with it.
	StrMap decoded;
	ParamsBuilder params(decoded);
	// Each pair is two lengths, then the name, then the value; ReadPairLengths fails when a pair
	// would run past the stream's end.
	while (pos < length)
	{
		size_t nameLength = 0;
		size_t valueLength = 0;
		// A pair may run on into the next record, but not past the stream's
		// end: the records are out of step and the request cannot be trusted.
		if (!ReadPairLengths(bytes, length, pos, nameLength, valueLength))
			throw malformed_fcgi_record("FCGIProtocolDriver received malformed PARAMS for id %u.", request.id());
		const char* name = stream.data() + pos;
		pos += nameLength;
		params.Put(name, nameLength, stream.data() + pos, valueLength);
		pos += valueLength;
	}
	params.Finish();
	request.SetParams(std::move(decoded));
	KeepParamsStream(track.paramsStream);
	track.announcedLength = AnnouncedLength(request.params());
	track.readyQueued = true;
	readyIds_.push_back(request.id());
	// Role 1 is FastCGI's responder, the only role whose body is kept.
	if (request.role() != 1)
	{
		// Its answer needs no body: the request is complete now, and what
		// comes of its body is dropped.
		track.ignoreBody = true;
		request.body().Drop();
		request.body().ReleaseClaim();
		request.CompleteBody();
	}
	else if (!request.body().Claim(0, track.stdinEnded, track.announcedLength))
	{
		request.RefuseBody(FCGIRequest::BodyFault::TooLarge);
		StartRefusal(open);
	}
	Settle(open);
}

void FCGIProtocolDriver::AppendStdin(Open& open, const char* content, size_t length)
{
	FCGIRequest& request = *open.request;
	if (request.bodyFault() != FCGIRequest::BodyFault::None)
		return;  // refused already; the rest is dropped as it comes
	const Track& track = open.track;
	// The parameters go with the append only once their stream has ended.
	const FcgiBodyFault fault = request.body().Append(content, length, track.stdinEnded, track.announcedLength,
		track.readyQueued ? &request.params() : nullptr);
	if (fault != FcgiBodyFault::None)
	{
		request.RefuseBody(fault);
		StartRefusal(open);
	}
}

void FCGIProtocolDriver::Abort(Open& open)
{
	FCGIRequest& request = *open.request;
	// The host does not reach this today: a connection's input is not read
	// while one of its actions runs. The protocol defines the abort of a
	// running action, so the driver keeps it for a host that reads on.
	if (request.actionStarted())
	{
		request.MarkAborted();  // the request handler answers once the action returns
		return;
	}
	// Nothing has run for it: answered and gone, so the id is free at once.
	char records[kEndRecordsLength];
	PutEndRecords(records, request.id());
	outputCallback_->SendControl(records, sizeof(records));
	if (server_ != nullptr)
		server_->Log("FastCGI request was aborted", LL_INFO);
	// Not taken: the request is freed when Finish returns, since it never enters ended_.
	Finish(open, false);
}

// Releases a request's unfinished counts once its PARAMS have ended and its STDIN is complete;
// clearing track.unfinished keeps that release to one time.
void FCGIProtocolDriver::Settle(Open& open)
{
	Track& track = open.track;
	if (!track.unfinished || !track.readyQueued || !open.request->stdinComplete())
		return;
	track.unfinished = false;
	--unfinishedCount_;
	unfinishedParamsBytes_ -= track.paramsBytes;
	budget_.ReleaseParams(track.paramsBytes);
}

// The same release for a request that leaves before Settle ran, and its body claim is given back
// either way.
void FCGIProtocolDriver::Unclaim(Open& open)
{
	Track& track = open.track;
	if (track.unfinished)
	{
		track.unfinished = false;
		--unfinishedCount_;
		unfinishedParamsBytes_ -= track.paramsBytes;
		budget_.ReleaseParams(track.paramsBytes);
	}
	open.request->body().ReleaseClaim();
}

void FCGIProtocolDriver::RequestEnded(FCGIRequest& request)
{
	// Only the request listed under its id: one ended already is not again.
	Open* open = Find(request.id());
	if (open != nullptr && open->request.get() == &request)
		Finish(*open, true);
}

// A request that ends before its STDIN did marks its id in quietIds_, which Quiet is asked before
// a record for a missing id is logged; the 65536-slot table is made on first use.
void FCGIProtocolDriver::Finish(Open& open, bool taken)
{
	const uint16_t id = open.request->id();
	if (!open.track.stdinEnded)
	{
		if (quietIds_.empty())
			quietIds_.assign(size_t(1) << 16, false);
		quietIds_[id] = true;
	}
	std::unique_ptr<FCGIRequest> request = Unlist(id);
	// Taken: held in ended_ until Release frees it; otherwise the local pointer frees it at once.
	if (taken)
		ended_.push_back(std::move(request));
}

// The warning is logged here, so HandleGuarded rethrows fcgi_limit_exceeded without a second line.
void FCGIProtocolDriver::Exceeded(const std::string& what)
{
	if (server_ != nullptr)
		server_->Log(what, LL_WARNING);
	throw fcgi_limit_exceeded(what);
}

void FCGIProtocolDriver::RefuseHeader(Open& open, const std::string& line)
{
	if (server_ != nullptr)
		server_->Log(line, LL_WARNING);
	headerRefused_ = true;
	// Swapping with an empty string frees the buffered parameter bytes.
	std::string().swap(open.track.paramsStream);
	StartRefusal(open);
}

// Drops what the body holds, gives back the parameter bytes and marks the request refused.
void FCGIProtocolDriver::StartRefusal(Open& open)
{
	Track& track = open.track;
	open.request->body().Drop();
	// Released here once: Settle and Unclaim then release nothing more.
	if (track.unfinished)
	{
		unfinishedParamsBytes_ -= track.paramsBytes;
		budget_.ReleaseParams(track.paramsBytes);
	}
	track.paramsBytes = 0;
	track.refused = true;
}

// True while some refused request still has body bytes to come, which the connection reads and
// drops.
bool FCGIProtocolDriver::RefusalPending() const
{
	for (const auto& entry : requests_)
	{
		if (entry.second.track.refused && !entry.second.request->stdinComplete())
			return true;
	}
	return false;
}

// Ends the wait for each refused body not yet complete: the request is cut, its id is queued as
// ready if its PARAMS had not ended, and it is settled.
void FCGIProtocolDriver::CutRefusals()
{
	for (auto& entry : requests_)
	{
		Open& open = entry.second;
		FCGIRequest& request = *open.request;
		Track& track = open.track;
		if (!track.refused || (request.stdinComplete() && track.readyQueued))
			continue;
		request.CutRefusal();
		if (!track.readyQueued)
		{
			track.readyQueued = true;
			readyIds_.push_back(request.id());
		}
		Settle(open);
	}
}


void FCGIProtocolDriver::AnswerUnknownType(uint8_t type)
{
	char record[kUnknownTypeLength];
	PutUnknownType(record, type);
	outputCallback_->SendControl(record, sizeof(record));
}

// Answers on the management id 0 with the pairs GetValuesResultPairs builds from the query and the
// limits; a header with no pairs is sent alone.
void FCGIProtocolDriver::AnswerGetValues(const char* content, size_t length)
{
	const std::string pairs = GetValuesResultPairs(content, length, limits());
	char header[kHeaderLength];
	PutHeader(header, kGetValuesResult, 0, static_cast<uint16_t>(pairs.size()));
	outputCallback_->SendControl(header, sizeof(header));
	if (!pairs.empty())
		outputCallback_->SendControl(pairs.data(), pairs.size());
}

// Without a server, the line goes to standard error in one write.
void FCGIProtocolDriver::Diagnose(const std::string& line) const
{
	if (server_ != nullptr)
		server_->Log(line, LL_ERROR);
	else
		std::cerr << (line + "\n") << std::flush;
}

// One bit per record type: each kind is logged once for the driver's life, whatever ids follow.
void FCGIProtocolDriver::DiagnoseIgnored(uint8_t type, uint16_t id)
{
	// A peer can send such records without end: one line per kind says it.
	const unsigned bit = 1u << type;
	if ((ignoredKinds_ & bit) != 0)
		return;
	ignoredKinds_ |= bit;
	const char* kind = type == kAbortRequest ? "ABORT_REQUEST" : type == kParams ? "PARAMS" : "STDIN";
	Diagnose(std::string("FCGIProtocolDriver received ") + kind + " for non-existing id " + std::to_string(id) +
		". Ignoring.");
}

FCGIProtocolDriver::Open* FCGIProtocolDriver::Find(uint16_t id)
{
	auto it = requests_.find(id);
	return it == requests_.end() ? nullptr : &it->second;
}

const FCGIProtocolDriver::Open* FCGIProtocolDriver::Find(uint16_t id) const
{
	auto it = requests_.find(id);
	return it == requests_.end() ? nullptr : &it->second;
}

// True while any open request has not yet received the end of its PARAMS.
bool FCGIProtocolDriver::ParamsArriving() const
{
	for (const auto& entry : requests_)
	{
		if (!entry.second.track.readyQueued)
			return true;
	}
	return false;
}

// Takes the oldest ready id, whether or not its body is complete; null when none waits.
FCGIRequest* FCGIProtocolDriver::TakeReadyRequest()
{
	if (readyIds_.empty())
		return nullptr;
	const uint16_t id = readyIds_.front();
	readyIds_.pop_front();
	Open* open = Find(id);
	return open != nullptr ? open->request.get() : nullptr;
}

// Takes the first ready request in arrival order whose STDIN is complete, passing over earlier
// ones still receiving a body.
FCGIRequest* FCGIProtocolDriver::TakeCompleteRequest()
{
	for (auto it = readyIds_.begin(); it != readyIds_.end(); ++it)
	{
		Open* open = Find(*it);
		if (open != nullptr && open->request->stdinComplete())
		{
			readyIds_.erase(it);
			return open->request.get();
		}
	}
	return nullptr;
}

// The same test as TakeCompleteRequest, without taking anything.
bool FCGIProtocolDriver::CompleteRequestWaiting() const
{
	for (uint16_t id : readyIds_)
	{
		const Open* open = Find(id);
		if (open != nullptr && open->request->stdinComplete())
			return true;
	}
	return false;
}

// Frees a request only when it is in ended_; a pointer to one that is still open leaves it alone.
void FCGIProtocolDriver::Release(FCGIRequest* request)
{
	auto it = std::find_if(ended_.begin(), ended_.end(),
		[request](const std::unique_ptr<FCGIRequest>& ended) { return ended.get() == request; });
	if (it == ended_.end())
		return;  // not ended: it stays open
	ended_.erase(it);
}

// Releases the request's claims and removes its entry, handing the request to the caller to keep
// or free.
std::unique_ptr<FCGIRequest> FCGIProtocolDriver::Unlist(uint16_t id)
{
	auto it = requests_.find(id);
	if (it == requests_.end())
		return nullptr;
	Unclaim(it->second);
	std::unique_ptr<FCGIRequest> request = std::move(it->second.request);
	requests_.erase(it);
	// A later request under the same id must not inherit this one's place.
	readyIds_.erase(std::remove(readyIds_.begin(), readyIds_.end(), id), readyIds_.end());
	return request;
}

// The request is dropped unanswered and freed here, since the pointer Unlist returns is not kept.
void FCGIProtocolDriver::TerminateRequest(uint16_t id)
{
	Unlist(id);
}
