#include "server/web/fcgi_request_handler.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "common/string_util_server.h"
#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "server/web/answer_end.h"
#include "server/web/fcgi_limits.h"
#include "server/web/fcgi_listener.h"
#include "server/web/fcgi_protocol_driver.h"
#include "server/web/multipart_parser.h"

namespace
{
const size_t kMaxUrlEncodedBody = 1048576;
const char kHtmlHeader[] = "Content-type: text/html; charset=UTF-8\r\n\r\n";
const char kTooLarge[] = "Status: 413 Request Entity Too Large\r\nContent-type: text/html; charset=UTF-8\r\n\r\n";
const char kNotStored[] = "Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\n";

// & < > " ' as character references.
std::u16string HtmlEscape(const std::u16string& text)
{
	std::u16string out;
	out.reserve(text.size());
	for (char16_t c : text)
	{
		switch (c)
		{
		case u'&': out += u"&amp;"; break;
		case u'<': out += u"&lt;"; break;
		case u'>': out += u"&gt;"; break;
		case u'"': out += u"&quot;"; break;
		case u'\'': out += u"&#39;"; break;
		default: out += c; break;
		}
	}
	return out;
}

std::string PlusToSpace(std::string text)
{
	std::replace(text.begin(), text.end(), '+', ' ');
	return text;
}
}  // namespace

void HandleFcgiRequest(IServer& server, CWorkerThread& worker, FCGIRequest* request)
{
	worker.keepConnection = request->keepConnection;
	if (request->role != 1)
	{
		server.Log("Role ist not Responder", LL_ERROR);
		// The web server waits for an answer to every request it began.
		try
		{
			request->EndUnknownRole();
		}
		catch (const std::exception&)
		{
			server.Log("Error sending via FastCGI -2", LL_INFO);
			worker.keepConnection = false;
		}
		return;
	}
	// From here an abort no longer ends the request at once: this answers it.
	request->actionStarted = true;

	WStrMap GET;
	WStrMap POST;
	StrMap& params = request->params;
	auto query = params.find("QUERY_STRING");
	if (query != params.end())
	{
		ParseUrlEncoded(PlusToSpace(query->second), GET);
		params.erase(query);
	}

	const std::string contentType = params["CONTENT_TYPE"];
	bool multipart = false;
	MultipartResult uploads;
	// A request that cannot be run gets this answer instead of its action.
	std::string refusal;
	if (request->bodyFault == FCGIRequest::BodyFault::TooLarge)
	{
		server.Log("FastCGI request body larger than " + std::to_string(request->driver->limits().maxBodyBytes) +
			" bytes refused", LL_WARNING);
		refusal = kTooLarge + std::string("Error: Request body too large.");
		// The rest of the body may still be on its way: the stream cannot be
		// read on in step, so the connection ends after the answer.
		worker.keepConnection = false;
	}
	else if (request->bodyFault == FCGIRequest::BodyFault::NotStored)
	{
		server.Log("FastCGI request body could not be stored in a temporary file", LL_ERROR);
		refusal = kNotStored + std::string("Error: Request body could not be stored.");
		worker.keepConnection = false;
	}
	else if (ToLowerAscii(contentType).find("multipart/form-data") == std::string::npos)
	{
		const uint64_t length = request->stdinLength;
		if (length > 0 && length < kMaxUrlEncodedBody)
		{
			// A spill size set below the URL-encoded bound puts such a body in
			// its file; the action sees the same POST values either way.
			std::string body;
			if (request->stdinFile != nullptr)
			{
				if (request->stdinFile->Seek(0))
					body = request->stdinFile->Read(static_cast<unsigned>(length));
			}
			else
			{
				body = request->stdinData;
			}
			ParseUrlEncoded(PlusToSpace(std::move(body)), POST);
		}
	}
	else
	{
		const size_t maxParts = request->driver->limits().maxParts;
		uploads = ParseMultipartData(server, request->stdinData, request->stdinFile, request->stdinLength,
			TextAfter("boundary=", contentType), maxParts);
		params["POSTFILEKEY"] = IntToString(uploads.key);
		multipart = true;
		if (uploads.tooManyParts)
		{
			server.Log("FastCGI request with more than " + std::to_string(maxParts) + " multipart parts refused",
				LL_WARNING);
			refusal = kTooLarge + std::string("Error: Too many parts in the request body.");
		}
		else if (uploads.readFailed)
		{
			server.Log("FastCGI request body could not be read back from its temporary file", LL_ERROR);
			refusal = kNotStored + std::string("Error: Request body could not be stored.");
		}
	}

	bool sendFailed = false;
	bool actionRan = false;
	auto action = GET.find(u"a");
	if (!refusal.empty())
	{
		try
		{
			request->Write(refusal);
		}
		catch (const std::exception&)
		{
			server.Log("Error sending via FastCGI -2", LL_INFO);
			sendFailed = true;
		}
	}
	else if (action == GET.end())
	{
		try
		{
			request->Write(std::string(kHtmlHeader) + "Error: Parameter 'action' not given.");
		}
		catch (const std::exception&)
		{
			server.Log("Error sending via FastCGI -2", LL_INFO);
			sendFailed = true;
		}
	}
	else
	{
		const std::u16string name = action->second;
		auto group = GET.find(u"c");
		const std::u16string groupName = group == GET.end() ? std::u16string() : group->second;
		try
		{
			actionRan = true;
			// Unless the request is aborted, its end follows the action's
			// output: the last piece of it and the end can go out together.
			// Not after an upload: its files are released before the end.
			request->endWithLastWrite = !multipart;
			AnswerEndScope ending(request, request);
			if (server.Execute(name, groupName, GET, POST, params, request) == 0)
			{
				actionRan = false;
				const std::u16string text = u"Error: Unknown action [" + name + u"]";
				server.Log(text, LL_WARNING);
				try
				{
					// The name comes from the client: on this text/html page it
					// must not become markup.
					request->Write(std::string(kHtmlHeader) + "Error: Unknown action [" + NarrowBytes(HtmlEscape(name)) + "]");
				}
				catch (const std::exception&)
				{
					server.Log("Error sending via FastCGI -1", LL_INFO);
					sendFailed = true;
				}
			}
		}
		catch (const std::exception&)
		{
			server.Log("Error sending via FastCGI -3", LL_INFO);
			sendFailed = true;
		}
	}

	if (multipart)
	{
		server.ReleasePostFiles(uploads.key);
		// An action that ran owns its uploads now (it may have handed a path to
		// a later task) and removes them itself; without one nobody would.
		if (!actionRan)
		{
			for (const std::u16string& file : uploads.files)
				server.RemoveFile(file);
		}
	}

	// No END_REQUEST follows a failed send or a failed action, so on a kept
	// connection the web server would wait for this request until its own
	// time-out, and the request would stay in the driver as long as the
	// connection lives. Closing the connection answers the web server at once
	// (it reports the failure to its client) and frees the request.
	if (sendFailed)
		worker.keepConnection = false;

	try
	{
		if (request->aborted)
			server.Log("FastCGI request was aborted", LL_INFO);
		else if (!sendFailed)
			request->EndRequest();
	}
	catch (const std::exception&)
	{
		server.Log("Error sending via FastCGI -2", LL_INFO);
	}
}
