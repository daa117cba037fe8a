#pragma once

#include "IObject.h"
#include "Types.h"

// An action that FastCGI requests (or plug-ins) run through IServer::Execute.
// Its output goes through IServer::Write with the given THREAD_ID.
class IActionHandler : public IObject
{
public:
	virtual void Handle(WStrMap& GET, WStrMap& POST, THREAD_ID tid, StrMap& PARAMS) = 0;
	// The name under which it is registered and unregistered.
	virtual std::u16string Name() = 0;
};
