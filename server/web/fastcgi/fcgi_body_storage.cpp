#include "server/web/fastcgi/fcgi_body_storage.h"

#include <algorithm>

#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "server/web/fastcgi/fcgi_held_bytes.h"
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

// ---- FcgiBodyBounds ----------------------------------------------------------

bool FcgiBodyBounds::Claim(uint64_t* held, uint64_t claim)
{
	const uint64_t others = claimedBytes_ - *held;
	if (claim > limits_.maxBodyBytes || others > limits_.maxBodyBytes - claim)
		return false;
	claimedBytes_ = others + claim;
	*held = claim;
	return true;
}

void FcgiBodyBounds::Unclaim(uint64_t* held)
{
	claimedBytes_ -= *held;
	*held = 0;
}

void FcgiBodyBounds::Charge(size_t* charged, size_t held)
{
	memoryBytes_ = memoryBytes_ - *charged + held;
	budget_.ChargeBody(*charged, held);
	*charged = held;
}

bool FcgiBodyBounds::Reserve(size_t* charged, size_t capacity)
{
	if (capacity <= *charged)
		return true;
	const uint64_t more = capacity - *charged;
	if (memoryBytes_ + more > limits_.bodySpillBytes)
		return false;
	if (!budget_.ReserveBody(more, limits_.bodyMemoryBytes))
		return false;
	memoryBytes_ += more;
	*charged = capacity;
	return true;
}

// ---- FcgiBody ------------------------------------------------------------------

FcgiBody::FcgiBody(FcgiBodyBounds& bounds) : bounds_(bounds) {}

FcgiBody::~FcgiBody()
{
	Drop();
	ReleaseClaim();
}

bool FcgiBody::Claim(size_t more, bool ended, uint64_t announced)
{
	// Until its end has come a body counts at least what was announced for
	// it: that is what its file will hold.
	uint64_t claim = length_ + more;
	if (!ended)
		claim = std::max(claim, announced);
	return bounds_.Claim(&claim_, claim);
}

void FcgiBody::ReleaseClaim()
{
	bounds_.Unclaim(&claim_);
}

void FcgiBody::ChargeMemory()
{
	// A string's own room holds a few bytes without the heap.
	static const size_t kInline = std::string().capacity();
	bounds_.Charge(&memoryCharged_, data_.capacity() > kInline ? data_.capacity() : 0);
}

FcgiBodyFault FcgiBody::Append(const char* content, size_t length, bool ended, uint64_t announced,
	const StrMap* params)
{
	if (!Claim(length, ended, announced))
		return FcgiBodyFault::TooLarge;
	const FcgiLimits& limits = bounds_.limits();
	IServer* server = bounds_.server();
	const uint64_t total = length_ + length;
	// An upload is written once, to its parts' files, as it comes: never
	// held in memory nor spilled whole first.
	std::string boundary;
	if (length_ == 0 && upload_ == nullptr && server != nullptr && params != nullptr &&
		MultipartBoundary(*params, boundary))
		upload_.reset(new MultipartUpload(*server, boundary, limits.maxParts));
	if (upload_ != nullptr)
	{
		upload_->Feed(content, length);
		length_ = total;
		return FcgiBodyFault::None;
	}
	// A body announced past the spill size goes to its file from the first
	// byte, so it is never held in memory while it grows; so does one for
	// which this connection's bodies together, or those of the budget, have
	// no more room in memory.
	if (file_ == nullptr &&
		(total > limits.bodySpillBytes || (length_ == 0 && announced > limits.bodySpillBytes) ||
			!bounds_.Reserve(&memoryCharged_, GrownCapacity(data_, length, limits.bodySpillBytes))))
	{
		file_ = server != nullptr ? server->OpenScratchFile() : nullptr;
		if (file_ == nullptr || !WriteAllToFile(*file_, data_.data(), data_.size()))
			return FcgiBodyFault::NotStored;
		std::string().swap(data_);
		ChargeMemory();
	}
	if (file_ != nullptr)
	{
		if (!WriteAllToFile(*file_, content, length))
			return FcgiBodyFault::NotStored;
	}
	else
	{
		AppendBounded(data_, content, length, limits.bodySpillBytes);
		ChargeMemory();
	}
	length_ = total;
	return FcgiBodyFault::None;
}

void FcgiBody::Drop()
{
	upload_.reset();
	std::string().swap(data_);
	ChargeMemory();
	if (file_ != nullptr)
	{
		IFile* file = file_;
		file_ = nullptr;
		const std::u16string name = file->GetNameWide();
		file->Release();
		if (IServer* server = bounds_.server())
			server->RemoveFile(name);
	}
}
