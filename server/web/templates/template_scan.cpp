/*
 * Converts UTF-16 template text to UTF-8 by alternating runs: ASCII stretches are found and
 * narrowed 8 or 16 units at a time where SSE2 is available, and every other stretch goes to
 * utfcpp. NormalizeLineEnds inserts a CR before each LF that lacks one.
 */
#include "server/web/templates/template_scan.h"

#include <iterator>

#include <utf8.h>

namespace template_text
{
namespace
{
// The end of the run of units below 0x80 that starts at from.
size_t AsciiRunEnd(const char16_t* data, size_t from, size_t size)
{
	size_t i = from;
#ifdef __SSE2__
	// A unit is below 0x80 exactly when ANDing it with 0xFF80 gives zero.
	const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
	for (; i + 8 <= size; i += 8)
	{
		__m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
		// movemask yields two bits per 16-bit unit, so 0xFFFF means all 8 units are ASCII.
		// Otherwise the scalar loop below finds the exact unit.
		if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF)
			break;
	}
#endif
	while (i < size && data[i] < 0x80)
		++i;
	return i;
}

// Units below 0x80 as bytes.
void NarrowAscii(const char16_t* data, size_t count, char* out)
{
	size_t i = 0;
#ifdef __SSE2__
	for (; i + 16 <= count; i += 16)
	{
		__m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
		__m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 8));
		// packus saturates to 0..255, but every unit here is below 0x80, so each one passes
		// through unchanged as its low byte.
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
	}
#endif
	for (; i < count; ++i)
		out[i] = static_cast<char>(data[i]);
}
}  // namespace

std::u16string NormalizeLineEnds(const std::u16string& text)
{
	std::u16string out;
	out.reserve(text.size() + text.size() / 16 + 1);
	for (size_t i = 0; i < text.size(); ++i)
	{
		// The i > 0 test leaves an LF at position 0 bare, and an existing CRLF is not doubled.
		if (text[i] == u'\n' && i > 0 && text[i - 1] != u'\r')
			out.push_back(u'\r');
		out.push_back(text[i]);
	}
	return out;
}

void AppendUtf8(const char16_t* data, size_t size, std::string& out)
{
	size_t i = 0;
	while (i < size)
	{
		size_t start = i;
		i = AsciiRunEnd(data, i, size);
		if (i > start)
		{
			size_t old = out.size();
			out.resize(old + (i - start));
			NarrowAscii(data + start, i - start, &out[old]);
		}
		start = i;
		// Both halves of a surrogate pair are at least 0x80, so a pair always lands whole in one
		// run.
		while (i < size && data[i] >= 0x80)
			++i;
		if (i > start)
			utf8::utf16to8(data + start, data + i, std::back_inserter(out));
	}
}
}  // namespace template_text
