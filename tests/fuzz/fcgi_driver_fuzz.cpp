// Arbitrary bytes into the FastCGI driver, cut where the first byte says, with
// every ready request written to and ended (a responder as by its action, any
// other role as unknown). The first byte also picks small bounds of parameters
// and unfinished requests, and whether taken requests count as running (an
// abort then only marks them). Whatever the input, the bytes sent back must be
// whole version-1 records the web server can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"

namespace
{
struct Sink : FCGIProtocolDriver::OutputCallback
{
	std::string bytes;
	void Send(const void* data, size_t length) override { bytes.append(static_cast<const char*>(data), length); }
};

// Aborts unless the output is a sequence of whole, unpadded records of the
// types a responder sends, the fixed-size ones with their 8-byte bodies, and
// the answers to management records on id 0.
void CheckWholeRecords(const std::string& out)
{
	size_t at = 0;
	while (at < out.size())
	{
		if (out.size() - at < 8 || out[at] != 1)
			abort();
		const unsigned char type = static_cast<unsigned char>(out[at + 1]);
		const size_t length = (static_cast<unsigned char>(out[at + 4]) << 8) | static_cast<unsigned char>(out[at + 5]);
		if (out[at + 6] != 0 || out.size() - at - 8 < length)
			abort();
		const unsigned id = (static_cast<unsigned char>(out[at + 2]) << 8) | static_cast<unsigned char>(out[at + 3]);
		if (type == 10 ? id != 0 : (type == 3 || type == 11) ? length != 8 : (type != 6 && type != 7))
			abort();
		at += 8 + length;
	}
}
}  // namespace

// The driver's diagnostics would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::cerr.rdbuf(nullptr);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const size_t step = 1 + data[0] % 64;
	const bool small = (data[0] & 0x40) != 0;
	const bool running = (data[0] & 0x80) != 0;
	const char* bytes = reinterpret_cast<const char*>(data + 1);
	size_t left = size - 1;
	Sink sink;
	FcgiLimits limits;
	if (small)
	{
		limits.maxParamsBytes = 300;
		limits.maxRequestsPerConnection = 3;
	}
	FcgiMemoryBudget budget;
	FCGIProtocolDriver driver(&sink, nullptr, limits, budget);
	try
	{
		while (left > 0)
		{
			const size_t n = left < step ? left : step;
			driver.FeedInput(bytes, n);
			bytes += n;
			left -= n;
			while (FCGIRequest* request = driver.TakeReadyRequest())
			{
				if (request->role() != 1 && request->headerFault() == FCGIRequest::HeaderFault::None)
				{
					// Complete at the end of its parameters.
					if (!request->stdinComplete())
						abort();
					request->EndUnknownRole();
					driver.Release(request);
					continue;
				}
				if (running)
					request->StartAction();
				request->Write(request->stdinData().data(), request->stdinData().size() % 65536);
				if (request->stdinComplete())
				{
					request->EndRequest();
					driver.Release(request);
				}
			}
		}
	}
	// A protocol error ends the connection, as a worker closes it.
	catch (const fcgi_error&)
	{
	}
	CheckWholeRecords(sink.bytes);
	return 0;
}
