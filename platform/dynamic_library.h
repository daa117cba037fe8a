// Loading shared libraries by path and looking up their exports. Libraries are
// never closed: their code may still run on threads they started.
#pragma once

#include <string>

namespace platform
{
	// dlopen(path, RTLD_NOW). Null on failure; then error_number gets the errno
	// the loader left (0 when it set none) and error_text dlerror()'s message.
	// Safe from any thread.
	void* OpenLibrary(const std::string& path, int* error_number, std::string* error_text);

	// Address of the exported symbol, null when the library has none.
	void* FindSymbol(void* library, const char* name);
}
