// Text built in a caller's fixed buffer without allocating: for code that runs
// inside a fatal-signal handler (crash dumps and their log lines). Appends are
// cut at the end of the buffer, which always stays terminated.
#pragma once

#include <cstddef>

#include "platform/local_time.h"

namespace platform
{
	class SignalSafeText
	{
	public:
		// size must be at least 1.
		SignalSafeText(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

		void Add(const char* s)
		{
			if (s == nullptr)
				s = "(null)";
			while (*s != '\0' && length_ + 1 < size_)
				buffer_[length_++] = *s++;
			buffer_[length_] = '\0';
		}

		// Decimal, with leading zeros up to min_digits.
		void AddDecimal(long long value, int min_digits = 1)
		{
			char digits[24];
			int n = 0;
			const bool negative = value < 0;
			unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
			                                : static_cast<unsigned long long>(value);
			do
			{
				digits[n++] = static_cast<char>('0' + v % 10);
				v /= 10;
			} while (v != 0);
			while (n < min_digits && n < 20)
				digits[n++] = '0';
			if (negative)
				digits[n++] = '-';
			char out[25];
			for (int i = 0; i < n; ++i)
				out[i] = digits[n - 1 - i];
			out[n] = '\0';
			Add(out);
		}

		// "YYYY-MM-DD HH:MM:SS".
		void AddDateTime(const LocalTimeParts& t)
		{
			AddDecimal(t.year, 4);
			Add("-");
			AddDecimal(t.month, 2);
			Add("-");
			AddDecimal(t.day, 2);
			Add(" ");
			AddDecimal(t.hour, 2);
			Add(":");
			AddDecimal(t.minute, 2);
			Add(":");
			AddDecimal(t.second, 2);
		}

		// "0x" and 16 lower-case hexadecimal digits.
		void AddHex(unsigned long long value)
		{
			char out[19] = "0x";
			const char* hex = "0123456789abcdef";
			for (int i = 0; i < 16; ++i)
				out[2 + i] = hex[(value >> (60 - 4 * i)) & 0xF];
			out[18] = '\0';
			Add(out);
		}

		const char* c_str() const { return buffer_; }
		size_t length() const { return length_; }

	private:
		char* buffer_;
		size_t size_;
		size_t length_ = 0;
	};
}
