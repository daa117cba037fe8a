// Arbitrary bodies into the multipart splitter: every part must lie inside the
// body, and the body fed in pieces must give the same parts and content as
// the whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/web/fastcgi/multipart_parser.h"

namespace
{
struct Recorded : MultipartSink
{
	std::vector<MultipartPart> parts;
	std::string content;  // of every complete part, in order
	std::string open;     // of the part being read
	void PartStarts(const MultipartPart&) override { open.clear(); }
	void PartContent(const char* data, size_t length) override { open.append(data, length); }
	void PartEnds(const MultipartPart& part) override
	{
		parts.push_back(part);
		content += open;
	}
	void PartCutShort() override { open.clear(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	// The first byte gives the boundary's length, taken from the front of the
	// rest; the second the size of the pieces.
	const size_t boundaryLength = data[0] % 16;
	const size_t piece = data[1] % 64 + 1;
	const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
	const std::string boundary = rest.substr(0, boundaryLength);
	const std::string body = rest.substr(boundary.size());
	const std::vector<MultipartPart> whole = SplitMultipartBody(body, boundary);
	std::string content;
	for (const MultipartPart& part : whole)
	{
		if (part.contentStart > body.size() || part.contentLength > body.size() - part.contentStart)
			std::abort();
		content += body.substr(part.contentStart, part.contentLength);
	}
	Recorded seen;
	MultipartSplitter splitter(boundary, static_cast<size_t>(-1), seen);
	for (size_t at = 0, k = 0; at < body.size(); at += piece, ++k)
	{
		splitter.Feed(body.data() + at, std::min(piece, body.size() - at));
		// As while its connection waits for the next piece.
		if (k % 2 == 1)
			splitter.Compact();
	}
	splitter.Finish();
	if (seen.parts.size() != whole.size() || seen.content != content)
		std::abort();
	for (size_t i = 0; i < whole.size(); ++i)
	{
		if (seen.parts[i].contentStart != whole[i].contentStart || seen.parts[i].contentLength != whole[i].contentLength)
			std::abort();
	}
	return 0;
}
