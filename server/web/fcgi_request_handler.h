// Runs one complete FastCGI request as a plug-in action: GET from the query
// string, POST from a URL-encoded body, uploaded files from a multipart body,
// the action named by GET "a" in the group GET "c", and the end of the request.
#pragma once

class CWorkerThread;
class FCGIRequest;
class IServer;

// Called by the worker that holds the request's connection (no other thread
// touches it meanwhile), for a request whose body is complete. Sets the
// worker's keepConnection from the request.
// The action runs, and every line is logged, through the server.
// A role other than responder is logged and answered with END_REQUEST
// (unknown role). Catches every std::exception of the action and of the
// sending. On return the request has been ended and deleted, or (aborted, or a
// failed send) stays in its driver until the connection closes.
void HandleFcgiRequest(IServer& server, CWorkerThread& worker, FCGIRequest* request);
