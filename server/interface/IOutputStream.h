#pragma once

#include <cstddef>
#include <string>

// Where an action's output goes. A failure to send is reported by throwing an
// exception derived from std::exception. No base, no virtual destructor.
class IOutputStream
{
public:
	virtual void Write(const char* data, size_t length, bool error_stream = false) = 0;
	virtual void Write(const std::string& data) = 0;
};
