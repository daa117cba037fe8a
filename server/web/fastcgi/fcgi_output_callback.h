// Where a FastCGI driver and its requests write (FCGIProtocolDriver::
// OutputCallback): the connection's socket, or a test's bytes.
#pragma once

#include <cstddef>

class FcgiOutputCallback
{
public:
	virtual ~FcgiOutputCallback() {}
	// Delivers all bytes or throws.
	virtual void Send(const void* data, size_t length) = 0;
	// A record's header and then its content: two Sends, unless the
	// callback can hand both to the socket at once.
	virtual void SendRecord(const void* header, size_t headerLength, const void* content, size_t contentLength)
	{
		Send(header, headerLength);
		Send(content, contentLength);
	}
	// A few bytes the driver answers a record with (END_REQUEST of an
	// abort, UNKNOWN_TYPE, GET_VALUES_RESULT), which may arrive while an
	// answer is still going out: the callback may hold them beyond its
	// bound rather than wait.
	virtual void SendControl(const void* data, size_t length) { Send(data, length); }
};
