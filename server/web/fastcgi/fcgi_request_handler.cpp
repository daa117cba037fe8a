#include "server/web/fastcgi/fcgi_request_handler.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "common/string_util_server.h"
#include "server/actions/action_runner.h"
#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_protocol_driver.h"
#include "server/web/fastcgi/kept_params.h"
#include "server/web/fastcgi/multipart_parser.h"

namespace
{
const size_t kMaxUrlEncodedBody = 1048576;
const char kHtmlHeader[] = "Content-type: text/html; charset=UTF-8\r\n\r\n";
const char kTooLarge[] = "Status: 413 Request Entity Too Large\r\nContent-type: text/html; charset=UTF-8\r\n\r\n";
const char kNotStored[] = "Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\n";
const char kHeaderTooLarge[] =
	"Status: 431 Request Header Fields Too Large\r\nContent-type: text/html; charset=UTF-8\r\n\r\n";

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

// What a request brings besides its parameters, read before its action runs.
struct RequestInput
{
	WStrMap GET;
	WStrMap POST;
	// The request's parameters as its action sees them: without
	// "QUERY_STRING", with "CONTENT_TYPE" (empty when the web server sent
	// none) and, for a multipart body, "POSTFILEKEY".
	StrMap params;
	// "QUERY_STRING", taken out of them.
	StrMap::node_type query;
	bool multipart = false;
	MultipartResult uploads;  // of a multipart body; its files are stored
	// Not empty: the request cannot be run and gets this answer instead of
	// its action.
	std::string refusal;
	// The stream cannot be read on in step (a refused request cut short, or
	// a header refused), so the connection ends after the answer.
	bool closeConnection = false;
};

// GET from the query string (taken out of the parameters), then POST from a
// URL-encoded body or the uploads of a multipart body (their key in the
// parameter "POSTFILEKEY"), or the refusal of a body that cannot be used.
RequestInput ReadRequestInput(IServer& server, FCGIRequest* request)
{
	RequestInput input;
	input.params = request->TakeParams();
	StrMap& params = input.params;
	auto query = params.find("QUERY_STRING");
	if (query != params.end())
	{
		input.query = params.extract(query);
		std::string& text = input.query.mapped();
		text = PlusToSpace(std::move(text));
		ParseUrlEncoded(text, input.GET);
	}

	params["CONTENT_TYPE"];  // the action always finds it
	std::string boundary;
	// A refused request was read to its end (the web server has sent it all
	// and waits for the answer), unless its time ran out first.
	input.closeConnection = request->refusalCut();
	if (request->headerFault() != FCGIRequest::HeaderFault::None)
	{
		// Logged as it was refused.
		input.refusal = kHeaderTooLarge + std::string("Error: Request header fields too large.");
		input.closeConnection = true;
	}
	else if (request->bodyFault() == FCGIRequest::BodyFault::TooLarge)
	{
		server.Log("FastCGI request body larger than " + std::to_string(request->limits().maxBodyBytes) +
			" bytes refused", LL_WARNING);
		input.refusal = kTooLarge + std::string("Error: Request body too large.");
	}
	else if (request->bodyFault() == FCGIRequest::BodyFault::NotStored)
	{
		server.Log("FastCGI request body could not be stored in a temporary file", LL_ERROR);
		input.refusal = kNotStored + std::string("Error: Request body could not be stored.");
	}
	// A body cut into its parts as it came was found to be multipart by the
	// driver already: its boundary is not looked for a second time.
	else if (request->upload() == nullptr && !MultipartBoundary(params, boundary))
	{
		const uint64_t length = request->stdinLength();
		if (length > 0 && length < kMaxUrlEncodedBody)
		{
			// A spill size set below the URL-encoded bound puts such a body in
			// its file; the action sees the same POST values either way.
			std::string body;
			if (IFile* file = request->stdinFile())
			{
				if (file->Seek(0))
					body = file->Read(static_cast<unsigned>(length));
			}
			else
			{
				body = request->stdinData();
			}
			ParseUrlEncoded(PlusToSpace(std::move(body)), input.POST);
		}
	}
	else
	{
		const size_t maxParts = request->limits().maxParts;
		MultipartUpload* upload = request->upload();
		input.uploads = upload != nullptr
			? upload->Store()
			: ParseMultipartData(server, request->stdinData(), request->stdinFile(), request->stdinLength(), boundary,
				  maxParts);
		params["POSTFILEKEY"] = IntToString(input.uploads.key);
		input.multipart = true;
		if (input.uploads.tooManyParts)
		{
			server.Log("FastCGI request with more than " + std::to_string(maxParts) + " multipart parts refused",
				LL_WARNING);
			input.refusal = kTooLarge + std::string("Error: Too many parts in the request body.");
		}
		else if (input.uploads.readFailed)
		{
			server.Log("FastCGI request body could not be read back from its temporary file", LL_ERROR);
			input.refusal = kNotStored + std::string("Error: Request body could not be stored.");
		}
		else if (input.uploads.notStored)
		{
			// Logged with its field as it was lost. Run, the action would
			// take the upload for a field never sent.
			input.refusal = kNotStored + std::string("Error: Uploaded file could not be stored.");
		}
	}
	return input;
}

// Writes answer to the request; a failed send is logged with failureLine and
// sets sendFailed.
void SendOrMarkFailed(IServer& server, FCGIRequest* request, const std::string& answer, const char* failureLine,
	bool& sendFailed)
{
	try
	{
		request->Write(answer);
	}
	catch (const std::exception&)
	{
		server.Log(failureLine, LL_INFO);
		sendFailed = true;
	}
}

// Runs the action name in the group GET "c"; true when an action of that name
// ran (also when it threw), false when there is none. A send that failed (in
// the action or of the unknown-action page) sets sendFailed. The name is a
// copy: the action may change GET.
bool RunRequestAction(IServer& server, ActionRunner& actions, FCGIRequest* request, RequestInput& input,
	const std::u16string name, bool& sendFailed)
{
	auto group = input.GET.find(u"c");
	const std::u16string groupName = group == input.GET.end() ? std::u16string() : group->second;
	bool actionRan = false;
	try
	{
		actionRan = true;
		// Unless the request is aborted, its end follows the action's
		// output: the last piece of it and the end can go out together.
		// Not after an upload: its files are released before the end.
		IAnswerEnd* end = input.multipart ? nullptr : request;
		request->EndWithLastWrite(end != nullptr);
		if (actions.Run(ActionCall{name, groupName, input.GET, input.POST, input.params}, request, end) == 0)
		{
			actionRan = false;
			server.Log(u"Error: Unknown action [" + name + u"]", LL_WARNING);
			// The name comes from the client: on this text/html page it must
			// not become markup.
			SendOrMarkFailed(server, request,
				std::string(kHtmlHeader) + "Error: Unknown action [" + NarrowBytes(HtmlEscape(name)) + "]",
				"Error sending via FastCGI -1", sendFailed);
		}
	}
	catch (...)
	{
		// The action's own throws end in the runner with an answer; what comes
		// out here is a failed send of that answer.
		server.Log("Error sending via FastCGI -3", LL_INFO);
		sendFailed = true;
	}
	return actionRan;
}

// Releases the request's uploads. An action that used an upload's file owns
// it now (it may have handed its path to a later task) and removes it itself.
// An upload it never used it cannot have kept: it reaches one only through
// FindPostFile and its file, and a kept one needs the file's name. Nobody
// else would remove those (a client could fill the disk with fields no
// action asks for), so they are removed here, as are all of them when no
// action ran.
void ReleaseUploads(IServer& server, const MultipartResult& uploads, bool actionRan)
{
	server.ReleasePostFiles(uploads.key);
	for (const StoredUpload& file : uploads.files)
	{
		if (!actionRan || !*file.used)
			server.RemoveFile(file.path);
	}
}

// The end of a request whose answer went out; none after an abort or a
// failed send.
void EndAnswer(IServer& server, FCGIRequest* request, bool sendFailed)
{
	try
	{
		if (request->aborted())
			server.Log("FastCGI request was aborted", LL_INFO);
		else if (!sendFailed)
			request->EndRequest();
	}
	catch (const std::exception&)
	{
		server.Log("Error sending via FastCGI -2", LL_INFO);
	}
}

// The web server waits for an answer to every request it began.
ConnectionVerdict RefuseRole(IServer& server, FCGIRequest* request, ConnectionVerdict asked)
{
	server.Log("Role ist not Responder", LL_ERROR);
	try
	{
		request->EndUnknownRole();
	}
	catch (const std::exception&)
	{
		server.Log("Error sending via FastCGI -2", LL_INFO);
		return ConnectionVerdict::Close;
	}
	return asked;
}
}  // namespace

ConnectionVerdict HandleFcgiRequest(IServer& server, ActionRunner& actions, FCGIRequest* request)
{
	const ConnectionVerdict asked = request->keepConnection() ? ConnectionVerdict::Keep : ConnectionVerdict::Close;
	if (request->role() != 1 && request->headerFault() == FCGIRequest::HeaderFault::None)
		return RefuseRole(server, request, asked);
	// From here an abort no longer ends the request at once: this answers it.
	request->StartAction();

	RequestInput input = ReadRequestInput(server, request);

	bool sendFailed = false;
	bool actionRan = false;
	auto action = input.GET.find(u"a");
	if (!input.refusal.empty())
		SendOrMarkFailed(server, request, input.refusal, "Error sending via FastCGI -2", sendFailed);
	else if (action == input.GET.end())
		SendOrMarkFailed(server, request, std::string(kHtmlHeader) + "Error: Parameter 'action' not given.",
			"Error sending via FastCGI -2", sendFailed);
	else
		actionRan = RunRequestAction(server, actions, request, input, action->second, sendFailed);

	if (input.multipart)
		ReleaseUploads(server, input.uploads, actionRan);

	EndAnswer(server, request, sendFailed);
	// The action is done with them: they serve this thread's next request.
	if (!input.query.empty())
		input.params.insert(std::move(input.query));
	KeepParams(input.params);

	// No END_REQUEST follows a failed send or a failed action, so on a kept
	// connection the web server would wait for this request until its own
	// time-out, and the request would stay in the driver as long as the
	// connection lives. Closing the connection answers the web server at once
	// (it reports the failure to its client) and frees the request.
	if (sendFailed || input.closeConnection)
		return ConnectionVerdict::Close;
	return asked;
}
