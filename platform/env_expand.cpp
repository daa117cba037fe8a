#include "platform/env_expand.h"

#include <stdlib.h>

namespace platform
{
	namespace
	{
		// Environment names and values cross here as UTF-8; names are the
		// text's own units, so only ASCII-range names can match exactly.
		std::string NarrowName(const std::u16string& name, bool* ok)
		{
			std::string out;
			for (char16_t unit : name)
			{
				if (unit == 0 || unit > 0x7F)
				{
					*ok = false;
					return std::string();
				}
				out += static_cast<char>(unit);
			}
			*ok = true;
			return out;
		}

		// UTF-8 to UTF-16 up to the first malformed sequence.
		std::u16string DecodeUtf8(const std::string& bytes)
		{
			std::u16string out;
			size_t i = 0;
			while (i < bytes.size())
			{
				const unsigned char lead = static_cast<unsigned char>(bytes[i]);
				size_t extra = 0;
				char32_t cp = lead;
				if (lead >= 0xF0 && lead <= 0xF4)
				{
					extra = 3;
					cp = lead & 0x07;
				}
				else if (lead >= 0xE0 && lead <= 0xEF)
				{
					extra = 2;
					cp = lead & 0x0F;
				}
				else if (lead >= 0xC2 && lead <= 0xDF)
				{
					extra = 1;
					cp = lead & 0x1F;
				}
				else if (lead >= 0x80)
					break;
				if (i + extra >= bytes.size())
					break;
				bool good = true;
				for (size_t k = 1; k <= extra; ++k)
				{
					const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
					if ((c & 0xC0) != 0x80)
					{
						good = false;
						break;
					}
					cp = (cp << 6) | (c & 0x3F);
				}
				const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
				if (!good || cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
					break;
				if (cp >= 0x10000)
				{
					cp -= 0x10000;
					out += static_cast<char16_t>(0xD800 + (cp >> 10));
					out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
				}
				else
					out += static_cast<char16_t>(cp);
				i += extra + 1;
			}
			return out;
		}
	}

	bool ExpandEnvironmentReferences(const std::u16string& text, std::u16string* expanded)
	{
		std::u16string out;
		size_t i = 0;
		while (i < text.size())
		{
			if (text[i] != u'%')
			{
				out += text[i++];
				continue;
			}
			const size_t close = text.find(u'%', i + 1);
			if (close == std::u16string::npos)
			{
				out.append(text, i, std::u16string::npos);
				break;
			}
			bool ok = false;
			const std::string name = NarrowName(text.substr(i + 1, close - i - 1), &ok);
			const char* value = ok && !name.empty() ? getenv(name.c_str()) : nullptr;
			if (value != nullptr)
			{
				out += DecodeUtf8(value);
				i = close + 1;
			}
			else
			{
				// Unknown: the "%" and the name stay; the closing "%" may open
				// the next reference.
				out.append(text, i, close - i);
				i = close;
				if (name.empty() && ok)
				{
					// "%%" stays as both signs.
					out += u'%';
					i = close + 1;
				}
			}
			if (out.size() + 1 > kMaxExpandedUnits)
				return false;
		}
		if (out.size() + 1 > kMaxExpandedUnits)
			return false;
		*expanded = out;
		return true;
	}
}
