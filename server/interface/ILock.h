#pragma once

#include "IObject.h"

// One held level of an IMutex; releasing it releases exactly that level.
class ILock : public IObject
{
};
