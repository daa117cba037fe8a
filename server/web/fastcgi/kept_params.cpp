#include "server/web/fastcgi/kept_params.h"

#include <cstring>
#include <utility>

namespace
{
static_assert(kKeptParamPairs <= 64, "ParamsBuilder marks the kept pairs in 64 bits");

thread_local StrMap t_keptParams;
// The iterators of the pairs a builder took over; reused, so that it
// allocates nothing.
thread_local std::vector<StrMap::iterator> t_keptPairs;
// The name looked up, in room kept from the last lookup.
thread_local std::string t_name;
// ParamsBuilder::order_; kNoPlace: the pair went to no kept node.
thread_local std::vector<uint8_t> t_order;
const uint8_t kNoPlace = 0xFF;
static_assert(kKeptParamPairs < kNoPlace, "a kept pair's place fits a byte");

// s = [text, text + length), within s's own room when that is enough;
// cheaper than assign, which allows for text inside s.
void Overwrite(std::string& s, const char* text, size_t length)
{
	s.clear();
	s.append(text, length);
}
}  // namespace

ParamsBuilder::ParamsBuilder(StrMap& params) : params_(params), kept_(t_keptPairs), order_(t_order)
{
	params_.swap(t_keptParams);
	kept_.clear();
	for (auto it = params_.begin(); it != params_.end(); ++it)
		kept_.push_back(it);
}

void ParamsBuilder::Put(const char* name, size_t nameLength, const char* value, size_t valueLength)
{
	const size_t n = pairs_++;
	size_t place = n < order_.size() ? order_[n] : kNoPlace;
	if (place < kept_.size())
	{
		const std::string& expected = kept_[place]->first;
		if (expected.size() != nameLength || std::memcmp(expected.data(), name, nameLength) != 0)
			place = kNoPlace;
	}
	else
	{
		place = kNoPlace;
	}
	if (place == kNoPlace)
	{
		std::string& key = t_name;
		Overwrite(key, name, nameLength);
		auto it = params_.find(key);
		if (it == params_.end())
		{
			params_.emplace(key, std::string(value, valueLength));
		}
		else
		{
			Overwrite(it->second, value, valueLength);
			for (size_t i = 0; i < kept_.size() && place == kNoPlace; ++i)
			{
				if (kept_[i] == it)
					place = i;
			}
		}
	}
	else
	{
		Overwrite(kept_[place]->second, value, valueLength);
	}
	if (place != kNoPlace)
		cameAgain_ |= uint64_t(1) << place;
	// Only as many places as pairs can be kept: a request with more pairs
	// than that looks the rest up.
	if (n < kKeptParamPairs)
	{
		if (n >= order_.size())
			order_.resize(n + 1);
		order_[n] = static_cast<uint8_t>(place);
	}
}

void ParamsBuilder::Finish()
{
	for (size_t i = 0; i < kept_.size(); ++i)
	{
		if ((cameAgain_ & (uint64_t(1) << i)) == 0)
			params_.erase(kept_[i]);
	}
	if (order_.size() > pairs_)
		order_.resize(pairs_);
	kept_.clear();
	cameAgain_ = 0;
	pairs_ = 0;
}

void KeepParams(StrMap& params)
{
	if (params.size() <= kKeptParamPairs)
	{
		for (auto it = params.begin(); it != params.end();)
		{
			if (it->first.capacity() + it->second.capacity() > kKeptParamPairBytes)
				it = params.erase(it);
			else
				++it;
		}
		t_keptParams.swap(params);
	}
	params.clear();
}

size_t KeptParamCount()
{
	return t_keptParams.size();
}
