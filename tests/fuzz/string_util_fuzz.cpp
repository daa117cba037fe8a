// Feeds arbitrary bytes to the helper module's parsers and conversions and
// checks the properties callers rely on: no crash, the byte round trip, and
// that a converted prefix converts back to itself.
#include "common/string_util_server.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string bytes(reinterpret_cast<const char*>(data), size);

	std::u16string widened = WidenBytes(bytes);
	if (NarrowBytes(widened) != bytes)
		std::abort();

	std::u16string wide = Utf8ToWide(bytes);
	std::string utf8 = WideToUtf8(wide);
	if (utf8 != bytes.substr(0, utf8.size()) || Utf8ToWide(utf8) != wide)
		std::abort();

	// Odd unit sequences (lone surrogates) from the raw bytes.
	std::u16string units(size / 2, u'\0');
	for (size_t i = 0; i < units.size(); ++i)
		units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
	std::string cut = WideToUtf8(units);
	if (Utf8ToWide(cut) != units.substr(0, Utf8ToWide(cut).size()))
		std::abort();
	// UTF-16 as bytes is exact both ways; UTF-32 goes through UTF-8.
	if (Utf16BytesToWide(WideToUtf16Bytes(units)) != units)
		std::abort();
	if (Utf32BytesToWide(WideToUtf32Bytes(units)) != Utf8ToWide(cut))
		std::abort();
	Utf32BytesToWide(bytes);

	WStrMap params;
	ParseUrlEncoded(bytes, params);
	UrlDecode(bytes);

	std::vector<std::u16string> fields;
	SplitWide(widened, fields, u".,");
	for (const std::u16string& field : fields)
	{
		if (field.empty())
			std::abort();
	}

	HexToInt(bytes);
	NthLine(static_cast<int>(size % 5) - 1, bytes);
	TextBetween("<", "\n", bytes);
	FileNameOfPath(bytes, "/\\");
	DirectoryOfPath(bytes, "/\\");
	return 0;
}
