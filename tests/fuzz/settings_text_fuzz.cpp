// Any bytes parse without a crash; keys and values never hold a line break,
// and both duplicate rules see the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	auto last = ParseSettingsText(text, SettingsDuplicate::LastWins);
	auto first = ParseSettingsText(text, SettingsDuplicate::FirstWins);
	if (last.size() != first.size())
		abort();
	auto hasLineBreak = [](const std::u16string& s) {
		return s.find(u'\r') != std::u16string::npos || s.find(u'\n') != std::u16string::npos;
	};
	for (auto l = last.begin(), f = first.begin(); l != last.end(); ++l, ++f)
	{
		if (l->first != f->first || hasLineBreak(l->first) || hasLineBreak(l->second) || hasLineBreak(f->second))
			abort();
	}
	return 0;
}
