#include "gui/core/system_locale.h"

#include "platform/environment.h"

std::string MessagesLocaleName()
{
	for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
	{
		std::string value;
		if (platform::ReadEnvironmentVariable(variable, &value) && !value.empty())
			return value;
	}
	return std::string();
}

bool IsPlainLocale(const std::string& name)
{
	if (name.empty() || name == "POSIX")
		return true;
	// "C" alone or with a code set or modifier after it.
	return name[0] == 'C' && (name.size() == 1 || name[1] == '.' || name[1] == '@');
}
