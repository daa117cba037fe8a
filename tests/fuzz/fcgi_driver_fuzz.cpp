// Arbitrary bytes into the FastCGI driver, cut where the first byte says, with
// every ready request written to and ended.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "web/fcgi_protocol_driver.h"

namespace
{
struct Sink : FCGIProtocolDriver::OutputCallback
{
	size_t bytes = 0;
	void Send(const void*, size_t length) override { bytes += length; }
};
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
	const char* bytes = reinterpret_cast<const char*>(data + 1);
	size_t left = size - 1;
	Sink sink;
	FCGIProtocolDriver driver(&sink);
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
				request->Write(request->stdinData.data(), request->stdinData.size() % 65536);
				if (request->stdinComplete)
					request->EndRequest();
			}
		}
	}
	catch (const unsupported_fcgi_version&)
	{
	}
	return 0;
}
