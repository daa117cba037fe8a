#pragma once

#include "IObject.h"

class IStreamServiceClient;

// A plug-in's TCP service. May be called from several worker threads at once.
class IStreamService : public IObject
{
public:
	virtual IStreamServiceClient* NewClient() = 0;
	virtual void DeleteClient(IStreamServiceClient* client) = 0;
};
