// The process's environment variables.
#pragma once

#include <string>

namespace platform
{
// The variable's value into *value; false (and *value emptied) when it is not
// set. Reads the environment: do not call while another thread changes it.
bool ReadEnvironmentVariable(const std::string& name, std::string* value);
}  // namespace platform
