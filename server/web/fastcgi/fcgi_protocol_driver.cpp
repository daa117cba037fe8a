#include "server/web/fastcgi/fcgi_protocol_driver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "platform/clock.h"
#include "platform/heap_memory.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "server/web/fastcgi/file_write.h"
#include "server/web/fastcgi/kept_params.h"
#include "server/web/fastcgi/multipart_parser.h"

namespace
{
enum RecordType : uint8_t
{
	kBeginRequest = 1,
	kAbortRequest = 2,
	kEndRequest = 3,
	kParams = 4,
	kStdin = 5,
	kStdout = 6,
	kStderr = 7,
	kGetValues = 9,
	kGetValuesResult = 10,
	kUnknownType = 11
};

const size_t kHeaderLength = 8;
const size_t kMaxContent = 0xFFFF;
const uint8_t kUnknownRole = 3;  // protocolStatus of END_REQUEST

std::string Format(const char* text, unsigned number)
{
	std::string s(text);
	const size_t at = s.find("%u");
	return s.replace(at, 2, std::to_string(number));
}

// A pair length: one byte 0..127, or four bytes with bit 7 of the first set.
// False when it runs past the end.
bool ReadLength(const unsigned char* content, size_t length, size_t& pos, size_t& out)
{
	if (pos >= length)
		return false;
	if ((content[pos] & 0x80) == 0)
	{
		out = content[pos++];
		return true;
	}
	if (length - pos < 4)
		return false;
	out = (static_cast<size_t>(content[pos] & 0x7F) << 24) | (static_cast<size_t>(content[pos + 1]) << 16) |
		(static_cast<size_t>(content[pos + 2]) << 8) | content[pos + 3];
	pos += 4;
	return true;
}

// A name-value pair's two lengths, with pos left at its name; false when the
// lengths or the bytes they announce run past the end.
bool ReadPairLengths(const unsigned char* content, size_t length, size_t& pos, size_t& nameLength,
	size_t& valueLength)
{
	return ReadLength(content, length, pos, nameLength) && ReadLength(content, length, pos, valueLength) &&
		nameLength <= length - pos && valueLength <= length - pos - nameLength;
}

// Each thread keeps the buffer of the last parameter stream it decoded for
// the next one, when it is no larger than this: a stream from nginx takes a
// few hundred bytes, which would otherwise be allocated and freed per request.
const size_t kKeptParamsStreamBytes = 4096;
thread_local std::string t_keptParamsStream;

// The decoded stream's buffer, emptied, kept for the next stream or freed.
void KeepParamsStream(std::string& stream)
{
	stream.clear();
	if (stream.capacity() <= kKeptParamsStreamBytes && stream.capacity() > t_keptParamsStream.capacity())
		stream.swap(t_keptParamsStream);
	std::string().swap(stream);
}

// An empty stream gets the kept buffer when it is roomier, and not past `most`.
void TakeKeptParamsStream(std::string& stream, size_t most)
{
	if (t_keptParamsStream.capacity() > stream.capacity() && t_keptParamsStream.capacity() <= most)
		stream.swap(t_keptParamsStream);
}

// Room for a body or a parameter stream held in memory grows with what has
// arrived, by at most this step at a time: what a peer announces never sizes it.
const size_t kBodyGrowthStep = size_t(1) << 20;

// The capacity AppendBounded gives held for `length` more bytes.
size_t GrownCapacity(const std::string& held, size_t length, size_t most)
{
	const size_t needed = held.size() + length;
	if (held.capacity() >= needed)
		return held.capacity();
	return std::max(needed, std::min(most, needed + std::min(held.size(), kBodyGrowthStep)));
}

// Appends to bytes held in memory, never reserving more than `most`. The
// room is made in a new string: reserve on a grown string doubles its
// capacity, past `most`.
void AppendBounded(std::string& held, const char* content, size_t length, size_t most)
{
	const size_t capacity = GrownCapacity(held, length, most);
	if (capacity != held.capacity())
	{
		std::string grown;
		grown.reserve(capacity);
		grown.append(held);
		held.swap(grown);
	}
	held.append(content, length);
}

// Bytes held in memory by the requests of every driver of the process: their
// bodies, and the PARAMS of those not yet complete.
std::atomic<uint64_t> g_bodyMemory{0};
std::atomic<uint64_t> g_paramsMemory{0};

// Blocks of this size and more go back to the system when freed: a body held
// in memory, then spilled or answered, must not stay with its worker thread.
const size_t kLargeBlock = size_t(256) << 10;
std::once_flag g_heapOnce;

// The CONTENT_LENGTH the web server announced, 0 without one.
uint64_t AnnouncedLength(const StrMap& params)
{
	auto announced = params.find("CONTENT_LENGTH");
	if (announced == params.end())
		return 0;
	char* end = nullptr;
	const unsigned long long n = std::strtoull(announced->second.c_str(), &end, 10);
	return end == announced->second.c_str() ? 0 : n;
}

void PutHeader(char* at, uint8_t type, uint16_t id, uint16_t contentLength)
{
	at[0] = 1;
	at[1] = static_cast<char>(type);
	at[2] = static_cast<char>(id >> 8);
	at[3] = static_cast<char>(id & 0xFF);
	at[4] = static_cast<char>(contentLength >> 8);
	at[5] = static_cast<char>(contentLength & 0xFF);
	at[6] = 0;
	at[7] = 0;
}

const size_t kEndLength = 32;

// The empty STDOUT and STDERR records and END_REQUEST (request complete).
void PutEnd(char* records, uint16_t id)
{
	std::fill(records, records + kEndLength, 0);
	PutHeader(records, kStdout, id, 0);
	PutHeader(records + 8, kStderr, id, 0);
	PutHeader(records + 16, kEndRequest, id, 8);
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

uint64_t FcgiBodyBytesInMemory()
{
	return g_bodyMemory.load();
}

uint64_t FcgiUnfinishedParamsBytes()
{
	return g_paramsMemory.load();
}

FCGIProtocolDriver::FCGIProtocolDriver(OutputCallback* callback, IServer* server, const FcgiLimits& limits)
	: outputCallback_(callback), server_(server), limits_(limits)
{
	std::call_once(g_heapOnce, [] { platform::MapLargeBlocksOnTheirOwn(kLargeBlock); });
}

FCGIProtocolDriver::~FCGIProtocolDriver()
{
	for (auto& entry : requests_)
	{
		Unclaim(*entry.second);
		delete entry.second;
	}
	requests_.clear();
	for (FCGIRequest* request : ended_)
		delete request;
	ended_.clear();
	inputBuffer_.clear();
	readyIds_.clear();
}

void FCGIProtocolDriver::FeedInput(const char* data, size_t length)
{
	const size_t passed = PassStdin(data, length);
	data += passed;
	length -= passed;
	inputBuffer_.append(data, length);
	while (inputBuffer_.size() - inputStart_ >= kHeaderLength)
	{
		const unsigned char* header = reinterpret_cast<const unsigned char*>(inputBuffer_.data() + inputStart_);
		if (header[0] != 1)
			throw unsupported_fcgi_version(header[0]);
		const uint8_t type = header[1];
		const uint16_t id = static_cast<uint16_t>((header[2] << 8) | header[3]);
		const size_t contentLength = static_cast<size_t>((header[4] << 8) | header[5]);
		const size_t paddingLength = header[6];
		const size_t recordLength = kHeaderLength + contentLength + paddingLength;
		if (inputBuffer_.size() - inputStart_ < recordLength)
		{
			if (type == kStdin && contentLength > 0)
			{
				// What came of its content is handled now, the rest as it comes.
				const char* content = inputBuffer_.data() + inputStart_ + kHeaderLength;
				const size_t have = inputBuffer_.size() - inputStart_ - kHeaderLength;
				passing_ = StdinPassing{id, contentLength, paddingLength, false};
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

size_t FCGIProtocolDriver::PassStdin(const char* data, size_t length)
{
	const size_t content = std::min(length, passing_.content);
	const size_t padding = std::min(length - content, passing_.padding);
	passing_.content -= content;
	passing_.padding -= padding;
	if (content > 0)
	{
		const bool continued = passing_.begun;
		passing_.begun = true;
		HandleGuarded(kStdin, passing_.id, data, content, continued);
	}
	return content + padding;
}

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
		if (FCGIRequest* request = Find(id))
			Abort(*request);
		else if (!Quiet(id))
			DiagnoseIgnored(kAbortRequest, id);
		return;
	case kParams:
		Params(id, content, length);
		return;
	case kStdin:
	{
		FCGIRequest* request = Find(id);
		if (request == nullptr)
		{
			if (!continued && !Quiet(id))
				DiagnoseIgnored(kStdin, id);
			return;
		}
		if (length == 0)
		{
			request->stdinEnded_ = true;
			request->stdinComplete_ = true;
			// Now what arrived is all it holds, whatever was announced.
			if (request->bodyClaim_ != 0)
				Claim(*request, 0);
		}
		else if (!request->ignoreBody_ && request->headerFault_ == FCGIRequest::HeaderFault::None)
		{
			AppendStdin(*request, content, length);
		}
		Settle(*request);
		return;
	}
	case kGetValues:
		AnswerGetValues(content, length);
		return;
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
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content);
	const int role = bytes[0] * 256 + bytes[1];
	FCGIRequest* request = new FCGIRequest(this, id, role, (bytes[2] & 1) != 0);
	requests_[id] = request;
	const bool tooMany = unfinishedCount_ >= limits_.maxRequestsPerConnection;
	++unfinishedCount_;
	if (!quietIds_.empty())
		quietIds_[id] = false;
	if (tooMany)
	{
		request->headerFault_ = FCGIRequest::HeaderFault::TooManyRequests;
		RefuseHeader(*request, "FastCGI connection closed: request " + std::to_string(id) +
				" is one more unfinished request than fcgi_max_requests_per_connection (" +
				std::to_string(limits_.maxRequestsPerConnection) + ") allows");
	}
}

void FCGIProtocolDriver::Params(uint16_t id, const char* content, size_t length)
{
	FCGIRequest* request = Find(id);
	if (request == nullptr)
	{
		if (!Quiet(id))
			DiagnoseIgnored(kParams, id);
		return;
	}
	if (request->readyQueued_)
		return;  // the stream has ended: neither a second end nor more content counts
	if (length == 0)
		return EndParams(*request);
	if (request->headerFault_ != FCGIRequest::HeaderFault::None)
		return;  // refused: dropped as it comes
	const size_t most = limits_.maxParamsBytes;
	if (length > most - std::min(request->paramsBytes_, most))
	{
		request->headerFault_ = FCGIRequest::HeaderFault::ParamsTooLarge;
		return RefuseHeader(*request, "FastCGI connection closed: parameters of request " + std::to_string(id) +
				" exceed fcgi_max_params_size (" + std::to_string(most) + " bytes)");
	}
	if (length > most - std::min(unfinishedParamsBytes_, most))
	{
		request->headerFault_ = FCGIRequest::HeaderFault::ParamsTooLarge;
		return RefuseHeader(*request, "FastCGI connection closed: parameters of its " +
				std::to_string(unfinishedCount_) + " unfinished requests together exceed fcgi_max_params_size (" +
				std::to_string(most) + " bytes)");
	}
	// Claimed before it is checked, so that two connections cannot both pass
	// on the last room.
	const uint64_t processMost = limits_.paramsMemoryBytes;
	if (g_paramsMemory.fetch_add(length) + length > processMost)
	{
		g_paramsMemory.fetch_sub(length);
		Exceeded("FastCGI connection closed: parameters of the unfinished requests of all connections together "
			"would exceed fcgi_params_memory (" + std::to_string(processMost) + " bytes)");
	}
	// Held as bytes until the stream ends: a peer claims what it sent, not
	// the map nodes of its pairs.
	if (request->paramsStream_.empty())
		TakeKeptParamsStream(request->paramsStream_, most);
	AppendBounded(request->paramsStream_, content, length, most);
	request->paramsBytes_ += length;
	unfinishedParamsBytes_ += length;  // an open stream is an unfinished request
}

void FCGIProtocolDriver::WriteOutUploads()
{
	for (auto& entry : requests_)
	{
		if (entry.second->upload_ != nullptr)
			entry.second->upload_->WriteOut();
	}
}

void FCGIProtocolDriver::EndParams(FCGIRequest& request)
{
	if (request.headerFault_ != FCGIRequest::HeaderFault::None)
	{
		// Nothing of it was kept: it waits for the end of its body.
		request.readyQueued_ = true;
		readyIds_.push_back(request.id_);
		Settle(request);
		return;
	}
	const std::string& stream = request.paramsStream_;
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
	const size_t length = stream.size();
	size_t pos = 0;
	ParamsBuilder params(request.params_);
	while (pos < length)
	{
		size_t nameLength = 0;
		size_t valueLength = 0;
		// A pair may run on into the next record, but not past the stream's
		// end: the records are out of step and the request cannot be trusted.
		if (!ReadPairLengths(bytes, length, pos, nameLength, valueLength))
			throw malformed_fcgi_record("FCGIProtocolDriver received malformed PARAMS for id %u.", request.id_);
		const char* name = stream.data() + pos;
		pos += nameLength;
		params.Put(name, nameLength, stream.data() + pos, valueLength);
		pos += valueLength;
	}
	params.Finish();
	KeepParamsStream(request.paramsStream_);
	request.announcedLength_ = AnnouncedLength(request.params_);
	request.readyQueued_ = true;
	readyIds_.push_back(request.id_);
	if (request.role_ != 1)
	{
		// Its answer needs no body: the request is complete now, and what
		// comes of its body is dropped.
		request.ignoreBody_ = true;
		request.DropBody();
		ReleaseClaim(request);
		request.stdinComplete_ = true;
	}
	else if (!Claim(request, 0))
	{
		request.RefuseBody(FCGIRequest::BodyFault::TooLarge);
		StartRefusal(request);
	}
	Settle(request);
}

void FCGIProtocolDriver::Abort(FCGIRequest& request)
{
	if (request.actionStarted_)
	{
		request.aborted_ = true;  // the request handler answers once the action returns
		return;
	}
	// Nothing has run for it: answered and gone, so the id is free at once.
	char records[kEndLength];
	PutEnd(records, request.id_);
	outputCallback_->SendControl(records, sizeof(records));
	if (server_ != nullptr)
		server_->Log("FastCGI request was aborted", LL_INFO);
	Finish(request, false);
}

void FCGIProtocolDriver::Settle(FCGIRequest& request)
{
	if (!request.unfinished_ || !request.readyQueued_ || !request.stdinComplete_)
		return;
	request.unfinished_ = false;
	--unfinishedCount_;
	unfinishedParamsBytes_ -= request.paramsBytes_;
	g_paramsMemory.fetch_sub(request.paramsBytes_);
}

void FCGIProtocolDriver::Unclaim(FCGIRequest& request)
{
	if (request.unfinished_)
	{
		request.unfinished_ = false;
		--unfinishedCount_;
		unfinishedParamsBytes_ -= request.paramsBytes_;
		g_paramsMemory.fetch_sub(request.paramsBytes_);
	}
	ReleaseClaim(request);
}

bool FCGIProtocolDriver::Claim(FCGIRequest& request, size_t more)
{
	// Until its end has come a body counts at least what was announced for
	// it: that is what its file will hold.
	uint64_t claim = request.stdinLength_ + more;
	if (!request.stdinEnded_)
		claim = std::max(claim, request.announcedLength_);
	const uint64_t others = claimedBodyBytes_ - request.bodyClaim_;
	if (claim > limits_.maxBodyBytes || others > limits_.maxBodyBytes - claim)
		return false;
	claimedBodyBytes_ = others + claim;
	request.bodyClaim_ = claim;
	return true;
}

void FCGIProtocolDriver::ReleaseClaim(FCGIRequest& request)
{
	claimedBodyBytes_ -= request.bodyClaim_;
	request.bodyClaim_ = 0;
}

void FCGIProtocolDriver::ChargeMemory(FCGIRequest& request)
{
	// A string's own room holds a few bytes without the heap.
	static const size_t kInline = std::string().capacity();
	const size_t held = request.stdinData_.capacity() > kInline ? request.stdinData_.capacity() : 0;
	memoryBodyBytes_ = memoryBodyBytes_ - request.memoryCharged_ + held;
	if (held > request.memoryCharged_)
		g_bodyMemory.fetch_add(held - request.memoryCharged_);
	else
		g_bodyMemory.fetch_sub(request.memoryCharged_ - held);
	request.memoryCharged_ = held;
}

bool FCGIProtocolDriver::ReserveMemory(FCGIRequest& request, size_t capacity)
{
	if (capacity <= request.memoryCharged_)
		return true;
	const uint64_t more = capacity - request.memoryCharged_;
	if (memoryBodyBytes_ + more > limits_.bodySpillBytes)
		return false;
	// Taken in one step, so that two connections cannot both pass on the
	// last room.
	uint64_t held = g_bodyMemory.load();
	do
	{
		if (held + more > limits_.bodyMemoryBytes)
			return false;
	} while (!g_bodyMemory.compare_exchange_weak(held, held + more));
	memoryBodyBytes_ += more;
	request.memoryCharged_ = capacity;
	return true;
}

void FCGIProtocolDriver::Finish(FCGIRequest& request, bool taken)
{
	if (!request.stdinEnded_)
	{
		if (quietIds_.empty())
			quietIds_.assign(size_t(1) << 16, false);
		quietIds_[request.id_] = true;
	}
	Unlist(request.id_);
	if (!taken)
	{
		delete &request;
		return;
	}
	request.ended_ = true;
	ended_.push_back(&request);
}

void FCGIProtocolDriver::Exceeded(const std::string& what)
{
	if (server_ != nullptr)
		server_->Log(what, LL_WARNING);
	throw fcgi_limit_exceeded(what);
}

void FCGIProtocolDriver::RefuseHeader(FCGIRequest& request, const std::string& line)
{
	if (server_ != nullptr)
		server_->Log(line, LL_WARNING);
	headerRefused_ = true;
	std::string().swap(request.paramsStream_);
	StartRefusal(request);
}

void FCGIProtocolDriver::StartRefusal(FCGIRequest& request)
{
	request.DropBody();
	// Released here once: Settle and Unclaim then release nothing more.
	if (request.unfinished_)
	{
		unfinishedParamsBytes_ -= request.paramsBytes_;
		g_paramsMemory.fetch_sub(request.paramsBytes_);
	}
	request.paramsBytes_ = 0;
	request.refused_ = true;
}

bool FCGIProtocolDriver::RefusalPending() const
{
	for (const auto& entry : requests_)
	{
		if (entry.second->refused_ && !entry.second->stdinComplete_)
			return true;
	}
	return false;
}

void FCGIProtocolDriver::CutRefusals()
{
	for (auto& entry : requests_)
	{
		FCGIRequest& request = *entry.second;
		if (!request.refused_ || (request.stdinComplete_ && request.readyQueued_))
			continue;
		request.refusalCut_ = true;
		request.stdinComplete_ = true;
		if (!request.readyQueued_)
		{
			request.readyQueued_ = true;
			readyIds_.push_back(request.id_);
		}
		Settle(request);
	}
}

void FCGIProtocolDriver::AppendStdin(FCGIRequest& request, const char* content, size_t length)
{
	if (request.bodyFault_ != FCGIRequest::BodyFault::None)
		return;  // refused already; the rest is dropped as it comes
	if (!Claim(request, length))
	{
		request.RefuseBody(FCGIRequest::BodyFault::TooLarge);
		return StartRefusal(request);
	}
	const uint64_t total = request.stdinLength_ + length;
	// An upload is written once, to its parts' files, as it comes: never
	// held in memory nor spilled whole first.
	std::string boundary;
	if (request.stdinLength_ == 0 && request.upload_ == nullptr && server_ != nullptr && request.readyQueued_ &&
		MultipartBoundary(request.params_, boundary))
		request.upload_.reset(new MultipartUpload(*server_, boundary, limits_.maxParts));
	if (request.upload_ != nullptr)
	{
		request.upload_->Feed(content, length);
		request.stdinLength_ = total;
		return;
	}
	// A body announced past the spill size goes to its file from the first
	// byte, so it is never held in memory while it grows; so does one for
	// which this connection's bodies together, or those of the process, have
	// no more room in memory.
	if (request.stdinFile_ == nullptr &&
		(total > limits_.bodySpillBytes || (request.stdinLength_ == 0 && request.announcedLength_ > limits_.bodySpillBytes) ||
			!ReserveMemory(request, GrownCapacity(request.stdinData_, length, limits_.bodySpillBytes))))
	{
		request.stdinFile_ = server_ != nullptr ? server_->OpenScratchFile() : nullptr;
		if (request.stdinFile_ == nullptr || !WriteAllToFile(*request.stdinFile_, request.stdinData_.data(), request.stdinData_.size()))
		{
			request.RefuseBody(FCGIRequest::BodyFault::NotStored);
			return StartRefusal(request);
		}
		std::string().swap(request.stdinData_);
		ChargeMemory(request);
	}
	if (request.stdinFile_ != nullptr)
	{
		if (!WriteAllToFile(*request.stdinFile_, content, length))
		{
			request.RefuseBody(FCGIRequest::BodyFault::NotStored);
			return StartRefusal(request);
		}
	}
	else
	{
		AppendBounded(request.stdinData_, content, length, limits_.bodySpillBytes);
		ChargeMemory(request);
	}
	request.stdinLength_ = total;
}

void FCGIProtocolDriver::AnswerUnknownType(uint8_t type)
{
	char record[16] = {1, kUnknownType, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	record[8] = static_cast<char>(type);
	outputCallback_->SendControl(record, sizeof(record));
}

void FCGIProtocolDriver::AnswerGetValues(const char* content, size_t length)
{
	const std::pair<const char*, std::string> known[] = {
		{"FCGI_MAX_CONNS", std::to_string(limits_.maxConnections)},
		{"FCGI_MAX_REQS", std::to_string(limits_.maxRequestsPerConnection)},
		{"FCGI_MPXS_CONNS", "1"},
	};
	bool answered[3] = {false, false, false};
	std::string pairs;
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content);
	size_t pos = 0;
	// The names asked for, in their order; a pair cut short ends the question.
	while (pos < length)
	{
		size_t nameLength = 0;
		size_t valueLength = 0;
		if (!ReadPairLengths(bytes, length, pos, nameLength, valueLength))
			break;
		const std::string name(content + pos, nameLength);
		pos += nameLength + valueLength;
		for (size_t i = 0; i < 3; ++i)
		{
			if (answered[i] || name != known[i].first)
				continue;
			answered[i] = true;
			const std::string& value = known[i].second;
			pairs += static_cast<char>(name.size());
			pairs += static_cast<char>(value.size());
			pairs += name + value;
		}
	}
	char header[kHeaderLength];
	PutHeader(header, kGetValuesResult, 0, static_cast<uint16_t>(pairs.size()));
	outputCallback_->SendControl(header, sizeof(header));
	if (!pairs.empty())
		outputCallback_->SendControl(pairs.data(), pairs.size());
}

void FCGIProtocolDriver::Diagnose(const std::string& line) const
{
	if (server_ != nullptr)
		server_->Log(line, LL_ERROR);
	else
		std::cerr << (line + "\n") << std::flush;
}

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

FCGIRequest* FCGIProtocolDriver::Find(uint16_t id) const
{
	auto it = requests_.find(id);
	return it == requests_.end() ? nullptr : it->second;
}

bool FCGIProtocolDriver::ParamsArriving() const
{
	for (const auto& entry : requests_)
	{
		if (!entry.second->readyQueued_)
			return true;
	}
	return false;
}

FCGIRequest* FCGIProtocolDriver::TakeReadyRequest()
{
	if (readyIds_.empty())
		return nullptr;
	const uint16_t id = readyIds_.front();
	readyIds_.pop_front();
	return Find(id);
}

FCGIRequest* FCGIProtocolDriver::TakeCompleteRequest()
{
	for (auto it = readyIds_.begin(); it != readyIds_.end(); ++it)
	{
		FCGIRequest* request = Find(*it);
		if (request != nullptr && request->stdinComplete_)
		{
			readyIds_.erase(it);
			return request;
		}
	}
	return nullptr;
}

bool FCGIProtocolDriver::CompleteRequestWaiting() const
{
	for (uint16_t id : readyIds_)
	{
		const FCGIRequest* request = Find(id);
		if (request != nullptr && request->stdinComplete_)
			return true;
	}
	return false;
}

void FCGIProtocolDriver::Release(FCGIRequest* request)
{
	auto it = std::find(ended_.begin(), ended_.end(), request);
	if (it == ended_.end())
		return;  // not ended: it stays open
	ended_.erase(it);
	delete request;
}

FCGIRequest* FCGIProtocolDriver::Unlist(uint16_t id)
{
	auto it = requests_.find(id);
	if (it == requests_.end())
		return nullptr;
	FCGIRequest* request = it->second;
	requests_.erase(it);
	Unclaim(*request);
	// A later request under the same id must not inherit this one's place.
	readyIds_.erase(std::remove(readyIds_.begin(), readyIds_.end(), id), readyIds_.end());
	return request;
}

void FCGIProtocolDriver::TerminateRequest(uint16_t id)
{
	delete Unlist(id);
}

FCGIRequest::FCGIRequest(FCGIProtocolDriver* owner, uint16_t requestId, int requestRole, bool keep)
	: id_(requestId), role_(requestRole), keepConnection_(keep), driver_(owner)
{
}

FCGIRequest::~FCGIRequest()
{
	DropBody();
}

void FCGIRequest::DropBody()
{
	upload_.reset();
	std::string().swap(stdinData_);
	driver_->ChargeMemory(*this);
	if (stdinFile_ != nullptr)
	{
		IFile* file = stdinFile_;
		stdinFile_ = nullptr;
		const std::u16string name = file->GetNameWide();
		file->Release();
		if (IServer* server = driver_->server())
			server->RemoveFile(name);
	}
}

void FCGIRequest::RefuseBody(BodyFault fault)
{
	DropBody();
	bodyFault_ = fault;
	// What is dropped from now on counts in no bound; the request stays
	// unfinished until its body's end.
	driver_->ReleaseClaim(*this);
}

void FCGIRequest::Write(const char* data, size_t length, bool error_stream)
{
	if (length > kMaxContent)
		throw std::out_of_range("Can't send messages of that size.");
	if (length == 0)
		return;
	char header[kHeaderLength];
	PutHeader(header, error_stream ? kStderr : kStdout, id_, static_cast<uint16_t>(length));
	driver_->outputCallback()->SendRecord(header, sizeof(header), data, length);
}

void FCGIRequest::Write(const std::string& data)
{
	Write(data.data(), data.size(), false);
}

void FCGIRequest::EndRequest()
{
	if (!endSent_)
	{
		char records[kEndLength];
		PutEnd(records, id_);
		driver_->outputCallback()->Send(records, sizeof(records));
	}
	driver_->Finish(*this, true);
}

void FCGIRequest::EndUnknownRole()
{
	char record[kHeaderLength + 8] = {};
	PutHeader(record, kEndRequest, id_, 8);
	record[kHeaderLength + 4] = static_cast<char>(kUnknownRole);
	driver_->outputCallback()->Send(record, sizeof(record));
	driver_->Finish(*this, true);
}

void FCGIRequest::WriteLast(const char* data, size_t length)
{
	if (!endWithLastWrite_ || aborted_ || endSent_)
	{
		Write(data, length, false);
		return;
	}
	if (length > kMaxContent)
		throw std::out_of_range("Can't send messages of that size.");
	// The last record, then the end records: one buffer, one send.
	char header[kHeaderLength];
	char end[kEndLength];
	PutEnd(end, id_);
	if (length == 0)
	{
		driver_->outputCallback()->Send(end, sizeof(end));
	}
	else
	{
		PutHeader(header, kStdout, id_, static_cast<uint16_t>(length));
		// A small answer is put together on the stack.
		char small[4096];
		std::string large;
		const size_t total = sizeof(header) + length + sizeof(end);
		char* records = small;
		if (total > sizeof(small))
		{
			large.resize(total);
			records = &large[0];
		}
		std::memcpy(records, header, sizeof(header));
		std::memcpy(records + sizeof(header), data, length);
		std::memcpy(records + sizeof(header) + length, end, sizeof(end));
		driver_->outputCallback()->Send(records, total);
	}
	endSent_ = true;
}
