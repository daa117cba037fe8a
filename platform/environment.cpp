/*
 * Reads one environment variable. An empty name, or one holding a NUL that getenv would cut short,
 * counts as unset.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform
{
bool ReadEnvironmentVariable(const std::string& name, std::string* value)
{
	const char* found = name.empty() || name.find('\0') != std::string::npos ? nullptr : std::getenv(name.c_str());
	value->assign(found != nullptr ? found : "");
	return found != nullptr;
}
}  // namespace platform
