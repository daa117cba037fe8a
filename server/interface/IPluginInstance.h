#pragma once

#include "IObject.h"

class IPluginInstance : public IObject
{
public:
	// True when the reload succeeded. Called with the plug-in lock held.
	virtual bool Reload() = 0;
	// Called each time a per-thread instance is handed out, with the plug-in
	// lock held; its result is not used.
	virtual bool OnAcquire() = 0;
};
