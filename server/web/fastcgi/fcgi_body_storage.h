// Where a request's body goes as it arrives (its upload's files, memory, its
// scratch file) and what it counts in the bounds of its connection and of
// the memory budget: FcgiBody is one request's, FcgiBodyBounds the counts of
// all the bodies of one connection.
//
// Not thread safe: used by the thread that holds the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/interface/Types.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_memory_budget.h"

class IFile;
class IServer;
class MultipartUpload;

// The CONTENT_LENGTH of the parameters when it is decimal digits and nothing
// else (UINT64_MAX for more than that holds); 0 for a missing or any other
// value, which counts as no length.
uint64_t AnnouncedLength(const StrMap& params);

// Why a body cannot be used. Either fault drops the rest of the body as it
// comes; the request completes at the body's end.
enum class FcgiBodyFault
{
	None,
	TooLarge,  // past the largest body of the limits
	NotStored  // its file could not be made or written
};

// The bodies of one connection's open requests together: what they hold in
// memory, bounded by the spill size and by the budget's body memory, and
// what they claim (announced or arrived, in memory or in files), bounded by
// the largest body.
class FcgiBodyBounds
{
public:
	// The server makes the scratch files (null: no body past memory is
	// stored); it and the budget must outlive the bounds.
	FcgiBodyBounds(IServer* server, const FcgiLimits& limits, FcgiMemoryBudget& budget)
		: server_(server), limits_(limits), budget_(budget)
	{
	}
	FcgiBodyBounds(const FcgiBodyBounds&) = delete;
	FcgiBodyBounds& operator=(const FcgiBodyBounds&) = delete;

	IServer* server() const { return server_; }
	const FcgiLimits& limits() const { return limits_; }

	// A body's claim goes from *held to claim; false, changing nothing, when
	// the bodies would pass the largest body together.
	bool Claim(uint64_t* held, uint64_t claim);
	void Unclaim(uint64_t* held);
	// A body's memory goes from *charged to held bytes.
	void Charge(size_t* charged, size_t held);
	// A body's memory grows from *charged to capacity when that stays within
	// the bounds of the connection and of the budget; false, counting nothing
	// new, otherwise.
	bool Reserve(size_t* charged, size_t capacity);

private:
	IServer* const server_;
	const FcgiLimits limits_;
	FcgiMemoryBudget& budget_;  // not owned
	uint64_t memoryBytes_ = 0;
	uint64_t claimedBytes_ = 0;
};

// One request's body in arrival order: in data() while it is no larger than
// the spill size, else in file() (owned, removed with the body; data() is
// empty then); a multipart/form-data body whose parameters came first is cut
// into its upload's files as it arrives. length() counts it either way.
class FcgiBody
{
public:
	// bounds must outlive the body.
	explicit FcgiBody(FcgiBodyBounds& bounds);
	// Drops what the body holds and its claim.
	~FcgiBody();
	FcgiBody(const FcgiBody&) = delete;
	FcgiBody& operator=(const FcgiBody&) = delete;

	const std::string& data() const { return data_; }
	IFile* file() const { return file_; }
	MultipartUpload* upload() const { return upload_.get(); }
	uint64_t length() const { return length_; }
	// What it claims in its connection's bounds now (0: nothing).
	uint64_t claimed() const { return claim_; }

	// Counts the body among its connection's: what arrived with `more` bytes
	// now, and, until its end has come, at least what was announced. False,
	// counting nothing new, when the bodies would pass the largest body
	// together.
	bool Claim(size_t more, bool ended, uint64_t announced);
	void ReleaseClaim();
	// Stores the next piece: in the upload's files (begun at the first piece
	// when params, the request's decoded parameters, name a multipart
	// boundary), in memory, or in the scratch file. A piece past a bound, or
	// one that cannot be stored, answers its fault; the caller refuses the
	// body then.
	FcgiBodyFault Append(const char* content, size_t length, bool ended, uint64_t announced, const StrMap* params);
	// Drops what came of the body, removing its files; its claim stays.
	void Drop();

private:
	void ChargeMemory();

	FcgiBodyBounds& bounds_;
	std::string data_;
	IFile* file_ = nullptr;
	std::unique_ptr<MultipartUpload> upload_;
	uint64_t length_ = 0;
	size_t memoryCharged_ = 0;  // memory of data_ counted in the bounds
	uint64_t claim_ = 0;        // bytes counted in the connection's bound
};
