// Environment references in text, expanded as Windows expands them.
#pragma once

#include <string>

namespace platform
{
	// Longest expansion, terminating NUL included, in UTF-16 units.
	constexpr size_t kMaxExpandedUnits = 32767;

	// text and *expanded are UTF-8. Every "%NAME%" whose NAME is set in the
	// environment (case-sensitive) is replaced by its value; an unknown name,
	// "%%" and a "%" without a partner stay as written (an unknown "%A%" leaves
	// its second "%" free to open the next reference). False when the result
	// would not fit kMaxExpandedUnits; *expanded is then unchanged.
	// Reads the environment: do not call while another thread changes it.
	bool ExpandEnvironmentReferences(const std::string& text, std::string* expanded);
}
