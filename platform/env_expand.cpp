#include "platform/env_expand.h"

#include <stdlib.h>

namespace platform
{
	namespace
	{
		// UTF-16 units of UTF-8 text: one per lead byte, two for a 4-byte sequence.
		size_t Utf16Units(const std::string& text)
		{
			size_t units = 0;
			for (char c : text)
			{
				const unsigned char b = static_cast<unsigned char>(c);
				if ((b & 0xC0) != 0x80)
					units += b >= 0xF0 ? 2 : 1;
			}
			return units;
		}
	}

	bool ExpandEnvironmentReferences(const std::string& text, std::string* expanded)
	{
		std::string out;
		size_t i = 0;
		while (i < text.size())
		{
			if (text[i] != '%')
			{
				out += text[i++];
				continue;
			}
			const size_t close = text.find('%', i + 1);
			if (close == std::string::npos)
			{
				out.append(text, i, std::string::npos);
				break;
			}
			const std::string name = text.substr(i + 1, close - i - 1);
			const char* value = name.empty() || name.find('\0') != std::string::npos ? nullptr : getenv(name.c_str());
			if (value != nullptr)
			{
				out += value;
				i = close + 1;
			}
			else if (name.empty())
			{
				out += "%%";
				i = close + 1;
			}
			else
			{
				// Unknown: the "%" and the name stay; the closing "%" may open the next reference.
				out.append(text, i, close - i);
				i = close;
			}
		}
		if (Utf16Units(out) + 1 > kMaxExpandedUnits)
			return false;
		*expanded = out;
		return true;
	}
}
