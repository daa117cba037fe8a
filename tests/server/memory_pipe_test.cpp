// Memory pipes between real threads of one server object.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPipe.h"
#include "server/quenlix.h"

namespace
{

struct PipeDeleter
{
	// Pipes are released through their own Release rather than deleted, so the smart pointer calls
	// it.
	void operator()(IPipe* pipe) const { pipe->Release(); }
};
typedef std::unique_ptr<IPipe, PipeDeleter> PipePtr;

typedef std::chrono::steady_clock Clock;

int64_t MsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class MemoryPipeTest : public ::testing::Test
{
protected:
	// server_ is declared first, so it is built before the pipe is made from it and destroyed only
	// after the pipe is released.
	Quenlix server_;
	PipePtr pipe_{server_.NewMemoryPipe()};
};

TEST_F(MemoryPipeTest, ReadTimeOuts)
{
	std::string out = "untouched";
	char buffer[4];

	Clock::time_point start = Clock::now();
	// A time-out of 0 returns at once on both read forms; the 50 ms bound allows only scheduling
	// delay.
	EXPECT_EQ(0u, pipe_->Read(&out, 0));
	EXPECT_EQ(0u, pipe_->Read(buffer, sizeof(buffer), 0));
	EXPECT_LT(MsSince(start), 50);

	start = Clock::now();
	// An expired wait returns 0 and leaves the string as it was. The lower bounds allow 5 ms of
	// clock granularity, the upper ones a busy machine.
	EXPECT_EQ(0u, pipe_->Read(&out, 200));
	int64_t waited = MsSince(start);
	EXPECT_GE(waited, 195);
	EXPECT_LT(waited, 600);
	EXPECT_EQ("untouched", out);

	start = Clock::now();
	EXPECT_EQ(0u, pipe_->Read(buffer, sizeof(buffer), 100));
	waited = MsSince(start);
	EXPECT_GE(waited, 95);
	EXPECT_LT(waited, 500);
}

TEST_F(MemoryPipeTest, ReadWithoutTimeOutReturnsWhenAnotherThreadWrites)
{
	std::thread writer([this] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		EXPECT_TRUE(pipe_->Write(std::string("hello")));
	});
	std::string out;
	Clock::time_point start = Clock::now();
	// -1 waits without a limit and returns the length of the message written 50 ms later.
	EXPECT_EQ(5u, pipe_->Read(&out, -1));
	EXPECT_EQ("hello", out);
	EXPECT_LT(MsSince(start), 2000);
	writer.join();
}

TEST_F(MemoryPipeTest, AReaderThatMissesTheMessageWaitsForTheRestOfTheTime)
{
	// Two readers wait, one message arrives: one reader gets it, the other
	// (woken or not) goes on waiting until its own deadline.
	struct Result
	{
		size_t got = 0;
		int64_t waited = 0;
	} results[2];
	std::vector<std::thread> readers;
	for (Result& result : results)
	{
		readers.emplace_back([this, &result] {
			std::string out;
			Clock::time_point start = Clock::now();
			result.got = pipe_->Read(&out, 400);
			result.waited = MsSince(start);
		});
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	pipe_->Write(std::string("m"));
	for (auto& reader : readers)
		reader.join();
	EXPECT_EQ(1u, results[0].got + results[1].got);
	const Result& loser = results[0].got == 0 ? results[0] : results[1];
	const Result& winner = results[0].got == 0 ? results[1] : results[0];
	// The message arrives about 50 ms in, long before either deadline, so the winner returns
	// early. The loser's 395 ms or more show that a wake finding nothing resumes waiting for the
	// time still left instead of returning.
	EXPECT_LT(winner.waited, 390);
	EXPECT_GE(loser.waited, 395);
	EXPECT_LT(loser.waited, 1000);
}

TEST_F(MemoryPipeTest, IsReadableWaitsOnce)
{
	EXPECT_FALSE(pipe_->IsReadable(0));
	Clock::time_point start = Clock::now();
	EXPECT_FALSE(pipe_->IsReadable(100));
	EXPECT_GE(MsSince(start), 95);
	pipe_->Write(std::string("m"));
	EXPECT_TRUE(pipe_->IsReadable(0));
	// -1 returns at once when a message is already queued.
	EXPECT_TRUE(pipe_->IsReadable(-1));
	EXPECT_EQ(1u, pipe_->QueuedMessages());  // asking takes nothing

	std::string out;
	pipe_->Read(&out, 0);
	std::thread writer([this] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		pipe_->Write(std::string("late"));
	});
	start = Clock::now();
	// After the queue is emptied, the wait ends when the late write arrives, long before 2000 ms.
	EXPECT_TRUE(pipe_->IsReadable(2000));
	EXPECT_LT(MsSince(start), 1500);
	writer.join();
}

TEST_F(MemoryPipeTest, PartialReadsLeaveTheRestAtTheFront)
{
	pipe_->Write("0123456789", size_t(10));
	pipe_->Write(std::string("next"));
	char buffer[4];
	// A buffer read takes as much of the front message as fits. The message stays queued, and
	// counted, until its last bytes are read, so 10 bytes come out as 4, 4 and 2.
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
	// The string form then reads the next message whole.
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
	// An empty message reads as 0, the same result as a time-out, so only the queue count tells
	// them apart.
	EXPECT_EQ(0u, pipe_->Read(&out, 0));
	EXPECT_EQ("", out);
	char buffer[1];
	EXPECT_EQ(0u, pipe_->Read(buffer, 1, 0));
	EXPECT_EQ(0u, pipe_->QueuedMessages());
}

TEST_F(MemoryPipeTest, TheSocketOnlyOperationsAnswerNeutrally)
{
	// A memory pipe is always writable; writes count no transferred bytes and the throttler calls
	// take null.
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
	// Four writers of 500 messages give 2000 distinct texts of the form writer:index.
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
			// Ends after a quiet half second: everything has been written by then.
			while (pipe_->Read(&out, 500) > 0)
				received[r].push_back(out);
		});
	}
	for (auto& thread : threads)
		thread.join();

	std::map<std::string, int> seen;
	for (const auto& list : received)
		for (const auto& message : list)
			++seen[message];
	// Every text seen exactly once across all readers means no message was lost or read twice.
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
				// Indexes of one writer must rise within each reader's list.
				EXPECT_LT(found->second, index);
			}
			last[writer] = index;
		}
	}
	EXPECT_EQ(0u, pipe_->QueuedMessages());
}

}  // namespace
