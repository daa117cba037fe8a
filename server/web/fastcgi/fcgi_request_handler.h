// Runs one complete FastCGI request as a plug-in action: GET from the query
// string, POST from a URL-encoded body, uploaded files from a multipart body,
// the action named by GET "a" in the group GET "c", and the end of the request.
#pragma once

class ActionRunner;
class FCGIRequest;
class IServer;

// What becomes of the request's connection once its request is handled.
enum class ConnectionVerdict
{
	// The peer asked to keep it (BEGIN_REQUEST flags) and the answer went out
	// whole: its next request may follow.
	Keep,
	// The peer did not ask to keep it, a send failed (no END_REQUEST went out,
	// so the peer would wait for one), or the rest of a refused body may still
	// be on its way: the connection ends after what it has to send.
	Close,
};

// Called by the thread that holds the request's connection (no other thread
// touches it meanwhile), for a request whose body is complete.
// The action runs through actions; every other line is logged, and the
// uploads are stored and released, through the server.
// A role other than responder is logged and answered with END_REQUEST
// (unknown role). The action runs through ActionRunner::Run (action_runner.h) with
// the request as its stream and, but after an upload, as its end; one that
// throws is answered there, the connection kept as asked; every exception of the
// sending is caught. On return the request has been ended, or (aborted, or a
// failed send) is still open; either way the caller releases it to its driver
// (FCGIProtocolDriver::Release), which deletes an ended one.
ConnectionVerdict HandleFcgiRequest(IServer& server, ActionRunner& actions, FCGIRequest* request);
