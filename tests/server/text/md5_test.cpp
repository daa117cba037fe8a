/*
 * Checks the MD5 class and the server's Md5Hex and Md5Binary slots. A digest is built by update
 * calls, one finalize, then raw_digest or hex_digest. The tests cover known digests, every split
 * of an input across two update calls, the raw bytes against the hex text, the stderr messages for
 * calls made out of order, how narrow and UTF-16 strings are fed in, and agreement with md5sum on
 * random files.
 */
#include "server/text/md5.h"
#include "server/quenlix.h"

#include "common/string_util_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace
{
	// Reference path for the other tests: the whole message in a single update call.
	std::string HexOf(const std::string& message)
	{
		MD5 md5;
		md5.update(message.data(), static_cast<unsigned int>(message.size()));
		md5.finalize();
		return md5.hex_digest();
	}

	// The longest message is 80 bytes, which with padding spans two 64-byte blocks.
	TEST(MD5, Rfc1321TestSuite)
	{
		struct
		{
			std::string message, digest;
		} cases[] = {
			{"", "d41d8cd98f00b204e9800998ecf8427e"},
			{"a", "0cc175b9c0f1b6a831c399e269772661"},
			{"abc", "900150983cd24fb0d6963f7d28e17f72"},
			{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
			{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
			{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
			{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			 "57edf4a22be3c955ac49da2e2107b67a"},
		};
		for (const auto& c : cases)
			EXPECT_EQ(HexOf(c.message), c.digest) << '"' << c.message << '"';
	}

	TEST(MD5, PiecewiseUpdatesGiveTheSameDigestAtEveryBlockBoundary)
	{
		std::string message;
		for (int i = 0; i < 300; ++i)
			message += static_cast<char>('a' + i % 26);
		// 55 bytes plus the 0x80 byte and the 8-byte length fill one 64-byte block exactly, while
		// 56 needs a second; 63, 64 and 65 sit on the block edge, 119 and 120 on the padding edge
		// one block later.
		for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u})
		{
			std::string part = message.substr(0, length);
			// Splits at 0 and at length pass one empty update; the others leave bytes buffered
			// between the two calls.
			for (size_t split : {size_t(0), size_t(1), length / 2, length - 1, length})
			{
				MD5 md5;
				md5.update(part.data(), static_cast<unsigned int>(split));
				md5.update(part.data() + split, static_cast<unsigned int>(length - split));
				md5.finalize();
				EXPECT_EQ(md5.hex_digest(), HexOf(part)) << length << " split at " << split;
			}
		}
	}

	TEST(MD5, RawDigestIsTheHexDigestsBytes)
	{
		MD5 md5;
		md5.update("abc", 3);
		md5.finalize();
		std::string raw = md5.raw_digest();
		ASSERT_EQ(raw.size(), 16u);
		EXPECT_EQ(BytesToHex(raw.data(), raw.size()), md5.hex_digest());
	}

	// Digests asked for before finalize come back empty, and finalize or update after finalize is
	// refused with a message, leaving the digest of abc as it was.
	TEST(MD5, MisuseWritesItsMessageAndChangesNothing)
	{
		MD5 early;
		testing::internal::CaptureStderr();
		EXPECT_EQ(early.raw_digest(), "");
		EXPECT_EQ(early.hex_digest(), "");
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			"MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
			"MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");

		MD5 md5;
		md5.update("abc", 3);
		md5.finalize();
		testing::internal::CaptureStderr();
		md5.finalize();
		md5.update("more", 4);
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			"MD5::finalize:  Already finalized this digest!\n"
			"MD5::update:  Can't update a finalized digest!\n");
		EXPECT_EQ(md5.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
	}

	// A std::string is digested only up to its first NUL: abc\0def gives the digest of abc, for
	// both the hex and the binary slot.
	TEST(Md5Slots, ByteStringsStopAtTheFirstNul)
	{
		Quenlix server;
		EXPECT_EQ(server.Md5Hex(std::string()), "d41d8cd98f00b204e9800998ecf8427e");
		EXPECT_EQ(server.Md5Hex(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
		EXPECT_EQ(server.Md5Hex(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
		std::string raw = server.Md5Binary(std::string("abc\0def", 7));
		EXPECT_EQ(BytesToHex(raw.data(), raw.size()), "900150983cd24fb0d6963f7d28e17f72");
	}

	// Each UTF-16 unit is digested as four little-endian bytes, so u"abc" gives the digest of
	// a,0,0,0,b,0,0,0,c,0,0,0.
	TEST(Md5Slots, WideStringsDigestFourBytesPerUnit)
	{
		Quenlix server;
		std::string utf32le("a\0\0\0b\0\0\0c\0\0\0", 12);
		EXPECT_EQ(server.Md5Hex(std::u16string(u"abc")), HexOf(utf32le));
		// Units are digested one by one: a surrogate pair is two 4-byte groups.
		std::string units("\x3D\xD8\0\0\x00\xDE\0\0", 8);
		// U+1F600 is the pair D83D DE00, so the bytes are 3D D8 00 00 then 00 DE 00 00.
		EXPECT_EQ(server.Md5Hex(std::u16string(u"\U0001F600")), HexOf(units));
		// A NUL unit does not end a wide string.
		EXPECT_EQ(server.Md5Hex(std::u16string(u"a\0b", 3)), HexOf(std::string("a\0\0\0\0\0\0\0b\0\0\0", 12)));
		std::string raw = server.Md5Binary(std::u16string(u"abc"));
		EXPECT_EQ(BytesToHex(raw.data(), raw.size()), HexOf(utf32le));
		EXPECT_EQ(server.Md5Hex(std::u16string()), "d41d8cd98f00b204e9800998ecf8427e");
	}

	// md5sum is the peer: random files of sizes around the block boundaries.
	TEST(MD5, AgreesWithMd5sumOnRandomFiles)
	{
		TempFolder dir;
		// A fixed seed gives the same file contents on every run, so a mismatch can be repeated.
		std::mt19937 bytes(20261215);
		for (size_t size : {0u, 1u, 55u, 56u, 64u, 65u, 4097u, 1048579u})
		{
			std::string content(size, '\0');
			for (char& c : content)
				c = static_cast<char>(bytes());
			std::string path = dir.Write("f" + std::to_string(size), content);

			const CommandResult md5sum = RunCommand({"md5sum", path});
			ASSERT_EQ(md5sum.exitCode, 0) << md5sum.output;
			ASSERT_GE(md5sum.output.size(), 32u) << md5sum.output;

			// md5sum prints the hex digest first, so its first 32 characters are compared.
			EXPECT_EQ(HexOf(ReadWholeFile(path)), md5sum.output.substr(0, 32)) << "size " << size;
		}
	}
}
