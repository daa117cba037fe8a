// Arbitrary bodies into the multipart splitter: every part must lie inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/multipart_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte gives the boundary's length, taken from the front of the rest.
	const size_t boundaryLength = data[0] % 16;
	const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
	const std::string boundary = rest.substr(0, boundaryLength);
	const std::string body = rest.substr(boundary.size());
	for (const MultipartPart& part : SplitMultipartBody(body, boundary))
	{
		if (part.contentStart > body.size() || part.contentLength > body.size() - part.contentStart)
			std::abort();
	}
	return 0;
}
