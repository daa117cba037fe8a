// Arbitrary FastCGI byte streams, cut where the first byte says, through the
// driver into the request handler, as a worker does it: GET from the query
// string and POST from URL-encoded bodies (both through ParseUrlEncoded),
// multipart bodies stored as scratch files, the action run and the request
// ended. Checked: everything written back is whole records of version 1 and of
// the types the host sends, and the parameter maps keep their invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/string_util.h"
#include "server/interface/IActionHandler.h"
#include "server/interface/IFile.h"
#include "server/quenlix.h"
#include "tests/support/test_server.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"
#include "server/web/fastcgi/fcgi_request_handler.h"

namespace
{
void Check(bool condition)
{
	if (!condition)
		std::abort();
}

// Names never hold "=" (the first one starts the value); values have every
// single quote doubled.
void CheckParams(const WStrMap& params)
{
	for (const auto& e : params)
	{
		Check(e.first.find(u'=') == std::u16string::npos);
		size_t run = 0;
		for (char16_t c : e.second + u" ")
		{
			if (c == u'\'')
				++run;
			else
			{
				Check(run % 2 == 0);
				run = 0;
			}
		}
	}
}

// Echoes what it got and reads every uploaded file named in GET "f".
class EchoAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"e"; }
	void Handle(WStrMap& GET, WStrMap& POST, THREAD_ID tid, StrMap& PARAMS) override
	{
		CheckParams(GET);
		CheckParams(POST);
		Check(PARAMS.count("QUERY_STRING") == 0);
		Check(PARAMS.count("CONTENT_TYPE") == 1);
		std::string out;
		for (const auto& e : POST)
			out += NarrowBytes(e.first) + "=" + NarrowBytes(e.second) + "\n";
		auto key = PARAMS.find("POSTFILEKEY");
		if (key != PARAMS.end())
		{
			PostFileEntry entry = TheServer()->FindPostFile(std::atoi(key->second.c_str()), NarrowBytes(GET[u"f"]));
			if (entry.file != nullptr)
			{
				char buffer[4096];
				for (unsigned n; (n = entry.file->Read(buffer, sizeof(buffer))) > 0;)
					out.append(buffer, n);
			}
		}
		TheServer()->Write(tid, out);
	}
};

class ThrowAction : public IActionHandler
{
public:
	WENDRO_IOBJECT_RELEASE
	std::u16string Name() override { return u"t"; }
	void Handle(WStrMap&, WStrMap&, THREAD_ID, StrMap&) override { throw std::runtime_error("thrown"); }
};

// Splits the bytes written back into records as they arrive.
struct RecordSink : FCGIProtocolDriver::OutputCallback
{
	std::string pending;
	void Send(const void* data, size_t length) override
	{
		pending.append(static_cast<const char*>(data), length);
		for (;;)
		{
			if (pending.size() < 8)
				return;
			const unsigned char* h = reinterpret_cast<const unsigned char*>(pending.data());
			const size_t content = (h[4] << 8) | h[5];
			const size_t whole = 8 + content + h[6];
			if (pending.size() < whole)
				return;
			Check(h[0] == 1);
			// STDOUT, STDERR, END_REQUEST, GET_VALUES_RESULT, UNKNOWN_TYPE.
			Check(h[1] == 3 || h[1] == 6 || h[1] == 7 || h[1] == 10 || h[1] == 11);
			if (h[1] == 3 || h[1] == 11)
				Check(content == 8);
			pending.erase(0, whole);
		}
	}
};

// The uploads' folder: an action that ran keeps its uploads, so every input's
// files are removed after it.
std::string& UploadFolder()
{
	static std::string folder;
	return folder;
}

void EmptyUploadFolder()
{
	std::error_code ignored;
	for (auto it = std::filesystem::directory_iterator(UploadFolder(), ignored);
		 it != std::filesystem::directory_iterator(); it.increment(ignored))
		std::filesystem::remove(it->path(), ignored);
}

Quenlix& Server()
{
	static Quenlix* server = [] {
		// Nothing on standard output; the ring stays small.
		Quenlix* s = &test_support::ProcessServer(16, LL_ERROR + 1);
		const char* base = std::getenv("TMPDIR");
		std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wendro-fuzz-XXXXXX";
		if (mkdtemp(&pattern[0]) != nullptr)
		{
			UploadFolder() = pattern;
			s->SetTempDir(Utf8ToWide(pattern));
			std::atexit([] {
				std::error_code ignored;
				std::filesystem::remove_all(UploadFolder(), ignored);
			});
		}
		s->RegisterAction(new EchoAction);
		s->RegisterAction(new ThrowAction);
		return s;
	}();
	return *server;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::cerr.rdbuf(nullptr);  // the driver's diagnostics would flood the output
	Server();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const size_t step = 1 + data[0] % 97;
	const char* bytes = reinterpret_cast<const char*>(data + 1);
	size_t left = size - 1;
	RecordSink sink;
	{
		FcgiMemoryBudget budget;
		FCGIProtocolDriver driver(&sink, &Server(), FcgiLimits(), budget);
		try
		{
			while (left > 0)
			{
				const size_t n = left < step ? left : step;
				driver.FeedInput(bytes, n);
				bytes += n;
				left -= n;
				// As a worker runs them: every complete request, then back to it.
				while (FCGIRequest* request = driver.TakeCompleteRequest())
				{
					HandleFcgiRequest(Server(), Server().actions(), request);
					driver.Release(request);
				}
			}
		}
		catch (const fcgi_error&)
		{
		}
	}
	Check(sink.pending.empty());
	if (!UploadFolder().empty())
		EmptyUploadFolder();
	return 0;
}
