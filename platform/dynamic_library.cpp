/*
 * Thin wrappers over dlopen and dlsym that pass back the loader's errno and message.
 */
#include "platform/dynamic_library.h"

#include <cerrno>
#include <dlfcn.h>

namespace platform
{
	void* OpenLibrary(const std::string& path, int* error_number, std::string* error_text)
	{
		// errno is cleared first so a value left by an earlier call is not reported.
		errno = 0;
		void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (library == nullptr)
		{
			int number = errno;
			const char* text = dlerror();
			if (error_number != nullptr)
				*error_number = number;
			if (error_text != nullptr)
				*error_text = text != nullptr ? text : "";
		}
		return library;
	}

	void* FindSymbol(void* library, const char* name)
	{
		if (library == nullptr)
			return nullptr;
		return dlsym(library, name);
	}
}
