// The record codec from byte strings: headers and name-value lengths.
#include "server/web/fastcgi/fcgi_record.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
using namespace fcgi_record;

TEST(FcgiRecord, HeaderIsWrittenAndReadAsItsEightBytes)
{
	// The header is version 1, type byte 6, the id big-endian as 01 02, content length 00 03,
	// padding 2 and a zero byte; then "abc" and two padding bytes, 8 + 3 + 2 = 13 in all.
	const std::string record = MakeRecord(kStdout, 0x0102, "abc", 2, '\xAA');
	EXPECT_EQ(record, std::string("\x01\x06\x01\x02\x00\x03\x02\x00" "abc\xAA\xAA", 13));
	const Header header = ReadHeader(record.data());
	EXPECT_EQ(header.version, 1);
	EXPECT_EQ(header.type, kStdout);
	EXPECT_EQ(header.id, 0x0102);
	EXPECT_EQ(header.contentLength, 3u);
	EXPECT_EQ(header.paddingLength, 2u);
	EXPECT_EQ(header.RecordLength(), 13u);
	// Content one byte over kMaxContent cannot be written and throws rather than being cut short.
	EXPECT_THROW(MakeRecord(kStdin, 1, std::string(kMaxContent + 1, 'x')), std::length_error);
}

// From 128 the length takes four big-endian bytes with the top bit set: 128 gives 80 00 00 80,
// 65536 gives 80 01 00 00.
TEST(FcgiRecord, LengthsTakeOneByteBelow128AndFourFromThere)
{
	const struct
	{
		size_t n;
		std::string bytes;
	} cases[] = {
		{0, std::string("\x00", 1)},
		{127, "\x7F"},
		{128, std::string("\x80\x00\x00\x80", 4)},
		{65536, std::string("\x80\x01\x00\x00", 4)},
		{0x7FFFFFFF, "\xFF\xFF\xFF\xFF"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.n);
		EXPECT_EQ(EncodeLength(c.n), c.bytes);
		size_t pos = 0, out = 0;
		// ReadLength moves pos past the bytes it used, so pos ends equal to the encoding's size.
		ASSERT_TRUE(ReadLength(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), pos, out));
		EXPECT_EQ(out, c.n);
		EXPECT_EQ(pos, c.bytes.size());
	}
}

// "\x01\x05Nval" declares a one-byte name and a five-byte value, but only three value bytes
// follow.
TEST(FcgiRecord, PairLengthsPastTheEndAreRefused)
{
	const struct
	{
		const char* what;
		std::string bytes;
		bool whole;
	} cases[] = {
		{"a whole pair", EncodePair("NAME", "value"), true},
		{"an empty pair", EncodePair("", ""), true},
		{"no bytes", "", false},
		{"a cut four-byte length", std::string("\x03\x80\x00", 3), false},
		{"a value past the end", std::string("\x01\x05" "Nval", 6), false},
		{"a name past the end", std::string("\x09\x00" "N", 3), false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		size_t pos = 0, name = 0, value = 0;
		const bool whole = ReadPairLengths(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), pos,
			name, value);
		EXPECT_EQ(whole, c.whole);
		if (whole)
		{
			// pos stands past both lengths, so a whole pair's name and value fill the rest
			// exactly.
			EXPECT_EQ(pos + name + value, c.bytes.size());
		}
	}
}
}  // namespace
