// The parameters of each thread's last request, kept for its next one: the
// requests of one web-server site nearly always bring the same names, so the
// next request's pairs go into the nodes already there (only the values
// change), where they would otherwise cost a map node and its two strings
// each, allocated, ordered and freed again (nine pairs from a plain nginx
// site: a fair part of what a small request costs).
//
// Each thread keeps its own map (no lock), of at most kKeptParamPairs pairs
// whose name and value hold at most kKeptParamPairBytes between them, so that
// what is kept stays small whatever a peer sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/interface/Types.h"

const size_t kKeptParamPairs = 64;
const size_t kKeptParamPairBytes = 256;

// Fills one request's parameters on the calling thread.
class ParamsBuilder
{
public:
	// params (empty) takes the pairs this thread kept.
	explicit ParamsBuilder(StrMap& params);
	ParamsBuilder(const ParamsBuilder&) = delete;
	ParamsBuilder& operator=(const ParamsBuilder&) = delete;

	// params[name] = value: a later pair of the same name replaces an earlier one.
	void Put(const char* name, size_t nameLength, const char* value, size_t valueLength);
	// Drops the kept pairs whose names did not come again. Call once, after
	// the last Put; without it params may hold such pairs still.
	void Finish();

private:
	StrMap& params_;
	// The kept pairs in the map's order, and which of them came again (bit i
	// for kept_[i]).
	std::vector<StrMap::iterator>& kept_;
	uint64_t cameAgain_ = 0;
	// For the n-th pair, where in kept_ the n-th pair of the last request
	// went: the names nearly always come in the same order, so that pair's
	// node is looked at before the map is searched.
	std::vector<uint8_t>& order_;
	size_t pairs_ = 0;
};

// Keeps params for this thread's next request, as far as the bounds above
// allow (pairs past them are freed); params is empty afterwards.
void KeepParams(StrMap& params);

// The pairs this thread keeps now (tests).
size_t KeptParamCount();
