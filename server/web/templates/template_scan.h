// Scanning UTF-16 template text: the searches the renderer's scan runs at
// every step (8 units at a time where SSE2 is there), line ends made "\r\n",
// and the conversion of a stretch of units to UTF-8. Pure functions.
#pragma once

#include <cstddef>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace template_text
{
constexpr size_t npos = std::u16string::npos;

// Every "\n" after the first character that has no "\r" before it gets one.
std::u16string NormalizeLineEnds(const std::u16string& text);

inline bool MaySpecial(char16_t c) { return c <= u'#' && (c == u'#' || c == u'\r' || c == u'\n'); }

// The first "#", "\r" or "\n" in data[from, size), or size.
inline size_t NextSpecial(const char16_t* data, size_t from, size_t size)
{
	size_t i = from;
#ifdef __SSE2__
	const __m128i hash = _mm_set1_epi16(u'#');
	const __m128i cr = _mm_set1_epi16(u'\r');
	const __m128i lf = _mm_set1_epi16(u'\n');
	for (; i + 8 <= size; i += 8)
	{
		__m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
		__m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, hash), _mm_cmpeq_epi16(units, cr)),
			_mm_cmpeq_epi16(units, lf));
		int mask = _mm_movemask_epi8(hit);
		if (mask != 0)
			return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
	}
#endif
	while (i < size && !MaySpecial(data[i]))
		++i;
	return i;
}

// The first "\r" or "\n" in data[from, size), or size.
inline size_t NextLineBreak(const char16_t* data, size_t from, size_t size)
{
	size_t i = from;
#ifdef __SSE2__
	const __m128i cr = _mm_set1_epi16(u'\r');
	const __m128i lf = _mm_set1_epi16(u'\n');
	for (; i + 8 <= size; i += 8)
	{
		__m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
		int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf)));
		if (mask != 0)
			return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
	}
#endif
	while (i < size && data[i] != u'\r' && data[i] != u'\n')
		++i;
	return i;
}

// The first c in data[from, size), or npos; 8 units at a time, as the
// searches for line ends and closers run several times per loop row.
inline size_t FindUnit(const char16_t* data, size_t from, size_t size, char16_t c)
{
	size_t i = from;
#ifdef __SSE2__
	const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
	for (; i + 8 <= size; i += 8)
	{
		__m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
		int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted));
		if (mask != 0)
			return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
	}
#endif
	for (; i < size; ++i)
	{
		if (data[i] == c)
			return i;
	}
	return npos;
}

inline bool IsLeadSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Appends data[0, size) to out in UTF-8. ASCII is copied as it is; every
// other stretch goes through utfcpp, which throws utf8::exception at an
// unpaired surrogate with out holding everything before it.
void AppendUtf8(const char16_t* data, size_t size, std::string& out);
}  // namespace template_text
