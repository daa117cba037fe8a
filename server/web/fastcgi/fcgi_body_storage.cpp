#include "server/web/fastcgi/fcgi_body_storage.h"

#include <algorithm>

#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "server/web/fastcgi/fcgi_held_bytes.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"
#include "server/web/fastcgi/file_write.h"
#include "server/web/fastcgi/multipart_parser.h"

uint64_t AnnouncedLength(const StrMap& params)
{
	auto announced = params.find("CONTENT_LENGTH");
	if (announced == params.end() || announced->second.empty())
		return 0;
	// Decimal digits and nothing else: a sign, a space or anything after the
	// digits (caddy's "-1" for a chunked body) is no length, and the body
	// is read to its end. Digits past 2^64-1 stay past every bound.
	uint64_t n = 0;
	for (const char c : announced->second)
	{
		if (c < '0' || c > '9')
			return 0;
		const uint64_t digit = static_cast<uint64_t>(c - '0');
		n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
	}
	return n;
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
	budget_.ChargeBody(request.memoryCharged_, held);
	request.memoryCharged_ = held;
}

bool FCGIProtocolDriver::ReserveMemory(FCGIRequest& request, size_t capacity)
{
	if (capacity <= request.memoryCharged_)
		return true;
	const uint64_t more = capacity - request.memoryCharged_;
	if (memoryBodyBytes_ + more > limits_.bodySpillBytes)
		return false;
	if (!budget_.ReserveBody(more, limits_.bodyMemoryBytes))
		return false;
	memoryBodyBytes_ += more;
	request.memoryCharged_ = capacity;
	return true;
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
	// which this connection's bodies together, or those of the budget, have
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
