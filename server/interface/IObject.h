// Base of every object the host hands out for the receiver to release, and of
// the plug-in side interfaces. Slot 0: the virtual destructor; slot 1: Release.
#pragma once

class IObject
{
public:
	virtual ~IObject() {}
	// Destroys the object. Not to be used afterwards.
	virtual void Release() = 0;
};

// The one shared body of IObject::Release: objects delete themselves.
#define WENDRO_IOBJECT_RELEASE void Release() override { delete this; }
