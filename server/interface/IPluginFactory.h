#pragma once

#include "IObject.h"
#include "Types.h"

class IPluginInstance;

class IPluginFactory : public IObject
{
public:
	// A new instance; called with the plug-in lock held.
	virtual IPluginInstance* CreateInstance(StrMap& params) = 0;
};
