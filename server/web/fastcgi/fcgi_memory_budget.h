// The memory that the requests of every FastCGI connection of a listener hold
// together: their bodies in memory, and the PARAMS of the requests not yet
// complete. The listener makes one and hands it to each connection's driver;
// the bounds come with each claim (the limits the connection was accepted
// with).
//
// Safe to call from any thread: the counts are atomic, and a claim is checked
// and taken in one step, so that two connections cannot both pass on the
// last room. Must outlive every driver that counts in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class FcgiMemoryBudget
{
public:
	FcgiMemoryBudget() = default;
	FcgiMemoryBudget(const FcgiMemoryBudget&) = delete;
	FcgiMemoryBudget& operator=(const FcgiMemoryBudget&) = delete;

	// Counts `more` bytes of body memory when the bodies then hold no more
	// than `most`; false, counting nothing, otherwise.
	bool ReserveBody(uint64_t more, uint64_t most);
	// A body now holds `held` bytes where it was counted with `charged`.
	void ChargeBody(uint64_t charged, uint64_t held);

	// Counts `length` more bytes of parameters when the unfinished parameters
	// then hold no more than `most`; false, counting nothing, otherwise.
	bool ReserveParams(uint64_t length, uint64_t most);
	void ReleaseParams(uint64_t length);

	// The counts now (statistics and tests).
	uint64_t BodyBytesInMemory() const { return bodyBytes_.load(); }
	uint64_t UnfinishedParamsBytes() const { return paramsBytes_.load(); }

private:
	std::atomic<uint64_t> bodyBytes_{0};
	std::atomic<uint64_t> paramsBytes_{0};
};

// Blocks of this size and more go back to the system when freed: a body held
// in memory, then spilled or answered, must not stay with its worker thread.
const size_t kFcgiLargeBlockBytes = size_t(256) << 10;

// Makes the allocator map blocks of kFcgiLargeBlockBytes and more on their
// own, for the whole process: called once at start-up, before the workers
// run (and by hosts that tests make in their process).
void MapLargeBodyBlocksOnTheirOwn();
