#include "web/fcgi_request_handler.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "common/string_util_server.h"
#include "quenlix.h"
#include "web/fcgi_listener.h"
#include "web/fcgi_protocol_driver.h"
#include "web/multipart_parser.h"

namespace
{
const size_t kMaxUrlEncodedBody = 1048576;
const char kHtmlHeader[] = "Content-type: text/html; charset=UTF-8\r\n\r\n";

std::string PlusToSpace(std::string text)
{
	std::replace(text.begin(), text.end(), '+', ' ');
	return text;
}
}  // namespace

void HandleFcgiRequest(CWorkerThread& worker, FCGIRequest* request)
{
	IServer& server = *TheServer();
	worker.keepConnection = request->keepConnection;
	if (request->role != 1)
	{
		server.Log("Role ist not Responder", LL_ERROR);
		return;
	}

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
	POSTFILE_KEY key = 0;
	std::vector<std::u16string> scratchFiles;  // the uploads' temporary files
	if (ToLowerAscii(contentType).find("multipart/form-data") == std::string::npos)
	{
		const size_t length = request->stdinData.size();
		if (length > 0 && length < kMaxUrlEncodedBody)
			ParseUrlEncoded(PlusToSpace(request->stdinData), POST);
	}
	else
	{
		key = ParseMultipartData(request->stdinData, TextAfter("boundary=", contentType), &scratchFiles);
		params["POSTFILEKEY"] = IntToString(key);
		multipart = true;
	}

	bool sendFailed = false;
	auto action = GET.find(u"a");
	if (action == GET.end())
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
			if (server.Execute(name, groupName, GET, POST, params, request) == 0)
			{
				const std::u16string text = u"Error: Unknown action [" + name + u"]";
				server.Log(text, LL_WARNING);
				try
				{
					request->Write(std::string(kHtmlHeader) + NarrowBytes(text));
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
		server.ReleasePostFiles(key);
		// Released files are not deleted; without this every upload would stay
		// in the temporary folder for good. An action that kept an upload has
		// moved or copied it by now.
		for (const std::u16string& name : scratchFiles)
			server.RemoveFile(name);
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
