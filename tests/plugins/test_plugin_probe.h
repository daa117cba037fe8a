// What the tests can ask of the test plug-in's instances beyond
// IPluginInstance (compiled into both the plug-in and the tests).
#pragma once

#include <string>

#include "IPluginInstance.h"

class TestPluginInstance : public IPluginInstance
{
public:
	// OnAcquire and Reload calls so far.
	virtual int AcquireCount() = 0;
	virtual int ReloadCount() = 0;
	// 1, 2, ... over all instances the library made, in order of creation.
	virtual int Serial() = 0;
	// A parameter the instance was made with ("" when absent).
	virtual std::string Parameter(const std::string& key) = 0;
};
