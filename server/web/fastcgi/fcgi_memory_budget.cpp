/*
 * Keeps the shared body and parameter counts with atomic operations: ReserveBody retries a
 * compare-exchange until it adds within the bound or finds no room, and ReserveParams adds first
 * and takes the bytes back when the sum passes the bound.
 */
#include "server/web/fastcgi/fcgi_memory_budget.h"

#include "platform/heap_memory.h"

bool FcgiMemoryBudget::ReserveBody(uint64_t more, uint64_t most)
{
	uint64_t held = bodyBytes_.load();
	do
	{
		if (held + more > most)
			return false;
	} while (!bodyBytes_.compare_exchange_weak(held, held + more));
	return true;
}

// Moves the count by the difference only: a body charged 100 bytes that now holds 40 takes 60 off
// the count, and one that grew to 150 adds 50.
void FcgiMemoryBudget::ChargeBody(uint64_t charged, uint64_t held)
{
	if (held > charged)
		bodyBytes_.fetch_add(held - charged);
	else
		bodyBytes_.fetch_sub(charged - held);
}

bool FcgiMemoryBudget::ReserveParams(uint64_t length, uint64_t most)
{
	// Claimed before it is checked: a second claim sees the first at once.
	if (paramsBytes_.fetch_add(length) + length > most)
	{
		paramsBytes_.fetch_sub(length);
		return false;
	}
	return true;
}

void FcgiMemoryBudget::ReleaseParams(uint64_t length)
{
	paramsBytes_.fetch_sub(length);
}

void MapLargeBodyBlocksOnTheirOwn()
{
	platform::MapLargeBlocksOnTheirOwn(kFcgiLargeBlockBytes);
}
