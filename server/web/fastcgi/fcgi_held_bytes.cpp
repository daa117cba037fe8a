/*
 * Grows held buffers to what has arrived plus at most kHeldGrowthStep, with `most` capping only
 * the extra. Each thread also keeps one small PARAMS buffer: KeepParamsStream parks it and
 * TakeKeptParamsStream reuses it.
 */
#include "server/web/fastcgi/fcgi_held_bytes.h"

#include <algorithm>

namespace
{
thread_local std::string t_keptParamsStream;
}  // namespace

size_t GrownCapacity(const std::string& held, size_t length, size_t most)
{
	const size_t needed = held.size() + length;
	if (held.capacity() >= needed)
		return held.capacity();
	// With held of size and capacity 100, length 50 and most 1000, needed is 150 and the result is
	// min(1000, 250) = 250. Needed always wins over a smaller `most`.
	return std::max(needed, std::min(most, needed + std::min(held.size(), kHeldGrowthStep)));
}

void AppendBounded(std::string& held, const char* content, size_t length, size_t most)
{
	// The room is made in a new string: reserve on a grown string doubles its
	// capacity, past `most`.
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

void KeepParamsStream(std::string& stream)
{
	stream.clear();
	if (stream.capacity() <= kKeptParamsStreamBytes && stream.capacity() > t_keptParamsStream.capacity())
		stream.swap(t_keptParamsStream);
	// After a swap, this frees the smaller buffer that was kept before.
	std::string().swap(stream);
}

void TakeKeptParamsStream(std::string& stream, size_t most)
{
	if (t_keptParamsStream.capacity() > stream.capacity() && t_keptParamsStream.capacity() <= most)
		stream.swap(t_keptParamsStream);
}
