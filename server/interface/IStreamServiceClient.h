#pragma once

#include <string>

#include "IObject.h"
#include "Types.h"

class IPipe;

// One connection of a stream service; the calling order is the host's worker pass.
class IStreamServiceClient : public IObject
{
public:
	// Called once before the first Run.
	virtual void Init(THREAD_ID tid, IPipe* pipe, const std::string& peer_address) = 0;
	// One step of work; false ends the connection.
	virtual bool Run() = 0;
	// The socket became readable.
	virtual void OnReadable() = 0;
	// True puts the socket into the worker's read set.
	virtual bool WantsRead() = 0;
	// Asked when the client is finished; true lets the host destroy the pipe
	// and close the socket.
	virtual bool ShouldClosePipe() = 0;
};
