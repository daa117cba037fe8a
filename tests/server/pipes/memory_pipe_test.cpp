// Memory pipes between real threads of one server object, their time-outs on
// a clock that the test moves.
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPipe.h"
#include "server/pipes/memory_pipe.h"
#include "tests/support/loopback.h"
#include "tests/support/test_clock.h"

namespace
{

// Long enough that only a hang reaches it.
const int kHangMs = 30000;

struct PipeDeleter
{
	void operator()(IPipe* pipe) const { pipe->Release(); }
};
typedef std::unique_ptr<IPipe, PipeDeleter> PipePtr;

class MemoryPipeTest : public ::testing::Test
{
protected:
	// True once that many readers wait on the pipe.
	bool ReadersWait(size_t count)
	{
		return nettest::WaitUntil([this, count] { return memoryPipe_->WaitingReaders() == count; }, kHangMs);
	}
	// A read of the string form on its own thread; its result and the time
	// it waited on the clock.
	struct Waited
	{
		size_t got;
		std::string out;
		int64_t waitedMs;
	};
	std::future<Waited> ReadLater(int timeout_ms)
	{
		return std::async(std::launch::async, [this, timeout_ms] {
			Waited result{0, "untouched", 0};
			const int64_t start = clock_.NowMs();
			result.got = pipe_->Read(&result.out, timeout_ms);
			result.waitedMs = clock_.NowMs() - start;
			return result;
		});
	}
	template <class T>
	static bool Ready(std::future<T>& future)
	{
		return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
	}
	template <class T>
	static bool Done(std::future<T>& future)
	{
		return future.wait_for(std::chrono::milliseconds(kHangMs)) == std::future_status::ready;
	}

	test_support::TestClock clock_;
	CMemoryPipe* memoryPipe_ = new CMemoryPipe(clock_);
	PipePtr pipe_{memoryPipe_};
};

TEST_F(MemoryPipeTest, ReadTimeOuts)
{
	std::string out = "untouched";
	char buffer[4];

	// 0 does not wait: these return on a clock that never moves.
	EXPECT_EQ(0u, pipe_->Read(&out, 0));
	EXPECT_EQ(0u, pipe_->Read(buffer, sizeof(buffer), 0));

	std::future<Waited> read = ReadLater(200);
	ASSERT_TRUE(ReadersWait(1));
	clock_.Advance(199);
	clock_.Advance(1);
	ASSERT_TRUE(Done(read));
	const Waited waited = read.get();
	EXPECT_EQ(0u, waited.got);
	EXPECT_EQ(200, waited.waitedMs);  // not before its time, and at it
	EXPECT_EQ("untouched", waited.out);

	std::future<size_t> buffered = std::async(std::launch::async, [&] { return pipe_->Read(buffer, sizeof(buffer), 100); });
	ASSERT_TRUE(ReadersWait(1));
	clock_.Advance(100);
	ASSERT_TRUE(Done(buffered));
	EXPECT_EQ(0u, buffered.get());
}

TEST_F(MemoryPipeTest, ReadWithoutTimeOutReturnsWhenAnotherThreadWrites)
{
	std::future<Waited> read = ReadLater(-1);
	ASSERT_TRUE(ReadersWait(1));
	EXPECT_TRUE(pipe_->Write(std::string("hello")));
	ASSERT_TRUE(Done(read));
	const Waited waited = read.get();
	EXPECT_EQ(5u, waited.got);
	EXPECT_EQ("hello", waited.out);
}

TEST_F(MemoryPipeTest, AReaderThatMissesTheMessageWaitsForTheRestOfTheTime)
{
	// Two readers wait, one message arrives: one reader gets it, the other
	// (woken or not) goes on waiting until its own deadline.
	std::future<Waited> reads[] = {ReadLater(400), ReadLater(400)};
	ASSERT_TRUE(ReadersWait(2));
	clock_.Advance(50);
	pipe_->Write(std::string("m"));
	// The winner has its message; the loser waits on.
	ASSERT_TRUE(nettest::WaitUntil([&] { return Ready(reads[0]) || Ready(reads[1]); }, kHangMs));
	ASSERT_TRUE(ReadersWait(1));
	clock_.Advance(349);
	clock_.Advance(1);
	ASSERT_TRUE(Done(reads[0]) && Done(reads[1]));
	const Waited results[] = {reads[0].get(), reads[1].get()};
	EXPECT_EQ(1u, results[0].got + results[1].got);
	const Waited& loser = results[0].got == 0 ? results[0] : results[1];
	const Waited& winner = results[0].got == 0 ? results[1] : results[0];
	EXPECT_EQ("m", winner.out);
	EXPECT_LT(winner.waitedMs, 390);
	EXPECT_EQ(400, loser.waitedMs);
}

TEST_F(MemoryPipeTest, IsReadableWaitsOnce)
{
	EXPECT_FALSE(pipe_->IsReadable(0));
	std::future<bool> asked = std::async(std::launch::async, [this] { return pipe_->IsReadable(100); });
	ASSERT_TRUE(ReadersWait(1));
	clock_.Advance(99);
	clock_.Advance(1);
	ASSERT_TRUE(Done(asked));
	EXPECT_FALSE(asked.get());
	pipe_->Write(std::string("m"));
	EXPECT_TRUE(pipe_->IsReadable(0));
	EXPECT_TRUE(pipe_->IsReadable(-1));
	EXPECT_EQ(1u, pipe_->QueuedMessages());  // asking takes nothing

	std::string out;
	pipe_->Read(&out, 0);
	asked = std::async(std::launch::async, [this] { return pipe_->IsReadable(2000); });
	ASSERT_TRUE(ReadersWait(1));
	pipe_->Write(std::string("late"));
	ASSERT_TRUE(Done(asked));
	EXPECT_TRUE(asked.get());  // on the write: the clock never reached the time-out
}

TEST_F(MemoryPipeTest, PartialReadsLeaveTheRestAtTheFront)
{
	pipe_->Write("0123456789", size_t(10));
	pipe_->Write(std::string("next"));
	char buffer[4];
	EXPECT_EQ(4u, pipe_->Read(buffer, 4, 0));
	EXPECT_EQ("0123", std::string(buffer, 4));
	EXPECT_EQ(2u, pipe_->QueuedMessages());
	EXPECT_EQ(4u, pipe_->Read(buffer, 4, 0));
	EXPECT_EQ("4567", std::string(buffer, 4));
	EXPECT_EQ(2u, pipe_->QueuedMessages());
	EXPECT_EQ(2u, pipe_->Read(buffer, 4, 0));
	EXPECT_EQ("89", std::string(buffer, 2));
	EXPECT_EQ(1u, pipe_->QueuedMessages());
	std::string out;
	EXPECT_EQ(4u, pipe_->Read(&out, 0));
	EXPECT_EQ("next", out);
	EXPECT_EQ(0u, pipe_->QueuedMessages());
}

TEST_F(MemoryPipeTest, EmptyMessagesAreDeliveredAsReadsOfZero)
{
	pipe_->Write(std::string());
	pipe_->Write(static_cast<const char*>(nullptr), size_t(0));
	EXPECT_EQ(2u, pipe_->QueuedMessages());
	std::string out = "x";
	EXPECT_EQ(0u, pipe_->Read(&out, 0));
	EXPECT_EQ("", out);
	char buffer[1];
	EXPECT_EQ(0u, pipe_->Read(buffer, 1, 0));
	EXPECT_EQ(0u, pipe_->QueuedMessages());
}

TEST_F(MemoryPipeTest, TheSocketOnlyOperationsAnswerNeutrally)
{
	EXPECT_TRUE(pipe_->IsWritable(0));
	EXPECT_TRUE(pipe_->IsWritable(-1));
	EXPECT_FALSE(pipe_->HasError());
	pipe_->Shutdown();
	pipe_->AddThrottler(nullptr);
	pipe_->AddSendThrottler(nullptr);
	pipe_->AddReceiveThrottler(nullptr);
	pipe_->Write(std::string("abc"));
	EXPECT_EQ(0u, pipe_->TransferredBytes());
	pipe_->ResetTransferredBytes();
	EXPECT_FALSE(pipe_->HasError());
	EXPECT_EQ(1u, pipe_->QueuedMessages());  // messages outlive Shutdown
}

TEST_F(MemoryPipeTest, ManyWritersAndReadersLoseAndDuplicateNothing)
{
	const int kWriters = 4, kReaders = 4, kEach = 500;
	std::vector<std::thread> threads;
	std::vector<std::vector<std::string>> received(kReaders);
	for (int w = 0; w < kWriters; ++w)
	{
		threads.emplace_back([this, w] {
			for (int i = 0; i < kEach; ++i)
				pipe_->Write(std::to_string(w) + ":" + std::to_string(i));
		});
	}
	for (int r = 0; r < kReaders; ++r)
	{
		threads.emplace_back([this, r, &received] {
			std::string out;
			// Ends at an empty message, written once the writers are done.
			while (pipe_->Read(&out, -1) > 0)
				received[r].push_back(out);
		});
	}
	for (int w = 0; w < kWriters; ++w)
		threads[w].join();
	for (int r = 0; r < kReaders; ++r)
		pipe_->Write(std::string());
	for (auto& thread : threads)
	{
		if (thread.joinable())
			thread.join();
	}

	std::map<std::string, int> seen;
	for (const auto& list : received)
		for (const auto& message : list)
			++seen[message];
	EXPECT_EQ(static_cast<size_t>(kWriters * kEach), seen.size());
	for (const auto& entry : seen)
		EXPECT_EQ(1, entry.second) << entry.first;
	// Each writer's messages reach any one reader in the order written.
	for (const auto& list : received)
	{
		std::map<int, int> last;
		for (const auto& message : list)
		{
			int writer = std::stoi(message.substr(0, message.find(':')));
			int index = std::stoi(message.substr(message.find(':') + 1));
			auto found = last.find(writer);
			if (found != last.end())
			{
				EXPECT_LT(found->second, index);
			}
			last[writer] = index;
		}
	}
	EXPECT_EQ(0u, pipe_->QueuedMessages());
}

}  // namespace
