/*
 * Tests the server's random slots against std::mt19937 seeded the same way. The plain slots draw
 * from one seeded generator: vectors take consecutive outputs, and byte buffers take one output
 * per group of four bytes. The secure slots read the platform's secure source; while
 * FailingSecureSource makes it fail, they fall back to that same generator and log one error line
 * per value drawn. A RandomSource built without a secure source seeds itself from the time, and
 * concurrent callers share one sequence.
 */
#include "server/quenlix.h"
#include "server/logging/logger.h"
#include "server/text/random_source.h"

#include "platform/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
	// Fails the secure source for the scope of one test.
	struct FailingSecureSource
	{
		// The destructor turns the failure off again even when an assertion ends the test early.
		FailingSecureSource() { platform::FailSecureRandomForTesting(true); }
		~FailingSecureSource() { platform::FailSecureRandomForTesting(false); }
	};

	// Builds a value from count bytes, p[0] lowest: {0x34, 0x12} gives 0x1234.
	uint32_t LittleEndianAt(const unsigned char* p, size_t count)
	{
		uint32_t value = 0;
		for (size_t k = 0; k < count; ++k)
			value |= static_cast<uint32_t>(p[k]) << (8 * k);
		return value;
	}

	// 5489 is std::mt19937's default seed; the output after 10000 draws checks the generator long
	// after the first refill of its 624-word state.
	TEST(Random, ReferenceSequenceOfTheDefaultSeed)
	{
		Quenlix server;
		server.random().Seed(5489);
		EXPECT_EQ(server.Random32(), 3499211612u);  // first output of the reference
		server.random().Seed(5489);
		uint32_t value = 0;
		for (int i = 0; i < 10000; ++i)
			value = server.Random32();
		EXPECT_EQ(value, 4123659995u);
	}

	TEST(Random, VectorIsConsecutiveOutputsAndZeroConsumesNothing)
	{
		Quenlix server;
		server.random().Seed(42);
		std::mt19937 reference(42);
		// RandomVector(0) draws nothing, so the five values are still the reference's first five
		// and the next Random32 is its sixth.
		EXPECT_TRUE(server.RandomVector(0).empty());
		std::vector<unsigned int> values = server.RandomVector(5);
		ASSERT_EQ(values.size(), 5u);
		for (unsigned int value : values)
			EXPECT_EQ(value, reference());
		EXPECT_EQ(server.Random32(), reference());
	}

	TEST(Random, BytesTakeOneOutputPerGroupOfFourLowByteFirst)
	{
		// For length 6, bytes 0 to 3 come from output 1, bytes 4 and 5 from the low 16 bits of
		// output 2, and the next Random32 equals output 3.
		for (size_t length : {0u, 1u, 3u, 4u, 6u, 8u, 13u})
		{
			Quenlix server;
			server.random().Seed(7);
			std::mt19937 reference(7);
			// One byte more than asked, holding 0xAA, catches a write past the end.
			std::vector<unsigned char> bytes(length + 1, 0xAA);
			server.RandomBytes(reinterpret_cast<char*>(bytes.data()), length);
			for (size_t i = 0; i < length; i += 4)
			{
				size_t count = std::min<size_t>(4, length - i);
				// 1u << 32 would be undefined, so a full group takes the whole mask; 3 bytes give
				// (1 << 24) - 1 = 0xFFFFFF.
				uint32_t mask = count == 4 ? 0xFFFFFFFFu : ((1u << (8 * count)) - 1);
				EXPECT_EQ(LittleEndianAt(&bytes[i], count), reference() & mask) << length << " at " << i;
			}
			EXPECT_EQ(bytes[length], 0xAA) << "wrote past the end, length " << length;
			// A partial last group still used up a whole output.
			EXPECT_EQ(server.Random32(), reference()) << length;
		}
	}

	TEST(Random, SecureValuesVary)
	{
		Quenlix server;
		std::vector<unsigned int> a = server.SecureRandomVector(8);
		std::vector<unsigned int> b = server.SecureRandomVector(8);
		ASSERT_EQ(a.size(), 8u);
		// Equal draws of 8 values, or 37 bytes all zero, are not expected from a working source.
		EXPECT_NE(a, b);
		std::vector<char> bytes(37, 0);
		server.SecureRandomBytes(bytes.data(), bytes.size());
		EXPECT_NE(std::vector<char>(37, 0), bytes);
	}

	TEST(Random, FailingSecureSourceFallsBackToTheGenerator)
	{
		Quenlix server;
		// A ring of 16 entries holds the 6 error lines this test counts.
		server.SetLogRingSize(16);
		FailingSecureSource failing;
		server.random().Seed(99);
		std::mt19937 reference(99);
		EXPECT_EQ(server.SecureRandom32(), reference());
		std::vector<unsigned int> values = server.SecureRandomVector(3);
		for (unsigned int value : values)
			EXPECT_EQ(value, reference());
		unsigned char bytes[6];
		server.SecureRandomBytes(reinterpret_cast<char*>(bytes), sizeof bytes);
		EXPECT_EQ(LittleEndianAt(bytes, 4), reference());
		// Six bytes used two outputs: four bytes from one, the low two bytes of the next.
		EXPECT_EQ(LittleEndianAt(bytes + 4, 2), reference() & 0xFFFF);

		// One error line per value that fell back: 1 + 3 + 2.
		int errors = 0;
		// The largest size_t asks for every entry the ring holds.
		for (const LogRingEntry& entry : server.GetLogRingEntries(static_cast<size_t>(-1)))
		{
			if (entry.message == "Error generating secure random number" && entry.level == LL_ERROR)
				++errors;
		}
		EXPECT_EQ(errors, 6);
	}

	TEST(Random, WithoutASecureSourceTheSeedComesFromTheTime)
	{
		Quenlix server;
		FailingSecureSource failing;
		auto seconds = []() {
			return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
				std::chrono::system_clock::now().time_since_epoch()).count());
		};
		// The seconds are read on both sides of the construction, since the clock may tick during
		// it; each second in between is tried as the seed.
		uint32_t before = seconds();
		RandomSource source(server.logger());
		uint32_t after = seconds();
		uint32_t first = source.Next();
		bool matched = false;
		for (uint32_t t = before; t <= after && !matched; ++t)
		{
			// Seeded with the time, then again with its first output.
			std::mt19937 timeSeeded(t);
			std::mt19937 reference(static_cast<uint32_t>(timeSeeded()));
			matched = reference() == first;
		}
		EXPECT_TRUE(matched);
	}

	TEST(Random, ConcurrentCallersShareOneSequence)
	{
		Quenlix server;
		server.random().Seed(5489);
		// Four threads take 250 pairs each, 2000 outputs in all.
		std::vector<std::vector<unsigned int>> drawn(4);
		std::vector<std::thread> threads;
		for (auto& mine : drawn)
		{
			threads.emplace_back([&server, &mine]() {
				for (int i = 0; i < 250; ++i)
				{
					std::vector<unsigned int> pair = server.RandomVector(2);
					mine.insert(mine.end(), pair.begin(), pair.end());
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();
		// Every pair is two consecutive outputs, and together the threads drew
		// exactly the first 2000 outputs.
		std::mt19937 reference(5489);
		std::vector<unsigned int> expected(2000);
		for (unsigned int& value : expected)
			value = reference();
		std::unordered_map<unsigned int, size_t> position;
		for (size_t i = 0; i < expected.size(); ++i)
			position[expected[i]] = i;
		std::vector<unsigned int> all;
		for (const auto& mine : drawn)
		{
			for (size_t i = 0; i + 1 < mine.size(); i += 2)
				EXPECT_EQ(position[mine[i]] + 1, position[mine[i + 1]]);
			all.insert(all.end(), mine.begin(), mine.end());
		}
		std::vector<unsigned int> sortedAll = all, sortedExpected = expected;
		std::sort(sortedAll.begin(), sortedAll.end());
		std::sort(sortedExpected.begin(), sortedExpected.end());
		// Sorted, the drawn values equal the first 2000 outputs: none lost and none drawn twice.
		EXPECT_EQ(sortedAll, sortedExpected);
	}
}
