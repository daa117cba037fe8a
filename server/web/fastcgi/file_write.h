// Whole writes through the host's IFile, whose byte count is unsigned.
#pragma once

#include <algorithm>
#include <cstddef>

#include "server/interface/IFile.h"

// Writes every byte, in pieces the unsigned count can carry; false at the
// first short write (what was written before stays in the file).
inline bool WriteAllToFile(IFile& file, const char* data, size_t length)
{
	const size_t kPiece = size_t(1) << 30;
	while (length > 0)
	{
		const unsigned n = static_cast<unsigned>(std::min(length, kPiece));
		if (file.Write(data, n) != n)
			return false;
		data += n;
		length -= n;
	}
	return true;
}
