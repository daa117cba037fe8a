// The FastCGI port under churn, for the thread sanitizer above all: listeners
// of 1 to 5 workers with short time-outs and a small output buffer, and many
// peers at once that open, pipeline, read fast or slowly, never read, stall
// and close. Every answer that is read whole is right, every connection is
// closed in the end, and the stop that follows finds nothing running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/web/fastcgi/fcgi_limits.h"
#include "server/web/fastcgi/fcgi_listener.h"
#include "tests/server/web/fastcgi/fcgi_test_env.h"
#include "tests/support/fcgi_records.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
using namespace fcgi_records;

std::string BigRequest(uint16_t id, size_t n, bool keep)
{
	return BeginRequest(id, 1, keep ? 1 : 0) + Params(id, {{"QUERY_STRING", "a=big&n=" + std::to_string(n)}}) +
		Params(id, {}) + Stdin(id, "");
}

// The action's output after its header block.
std::string Body(const std::string& out)
{
	const size_t end = out.find("\r\n\r\n");
	return end == std::string::npos ? std::string() : out.substr(end + 4);
}

// One peer's rounds; the count of answers read whole and right goes to *good,
// of wrong ones to *bad.
void Peer(uint16_t port, unsigned seed, int rounds, std::atomic<int>* good, std::atomic<int>* bad)
{
	std::mt19937 random(seed);
	for (int round = 0; round < rounds; ++round)
	{
		RawFcgiConnection c(port);
		if (!c.connected())
		{
			++*bad;
			continue;
		}
		const size_t n = random() % 3 == 0 ? 150000 + random() % 100000 : random() % 5000;
		switch (random() % 5)
		{
		case 0:  // pipelined on a kept connection, read at once
		case 1:  // the same, read after a pause: the answers wait in the buffer
		{
			const int count = 1 + static_cast<int>(random() % 3);
			std::string bytes;
			for (int id = 1; id <= count; ++id)
				bytes += BigRequest(static_cast<uint16_t>(id), n + id, true);
			if (!c.Send(bytes))
				break;
			if (random() % 2 == 1)
				std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
			const auto records = c.ReadUntilEnd(static_cast<uint16_t>(count), 8000);
			for (int id = 1; id <= count; ++id)
			{
				const std::string out = Body(StdoutOf(records, static_cast<uint16_t>(id)));
				const bool right = HasEndRequest(records, static_cast<uint16_t>(id)) && out == fcgi_test::Pattern(n + id);
				++*(right ? good : bad);
			}
			break;
		}
		case 2:  // pipelines and never reads, then closes or stalls until cut
			c.Send(BigRequest(1, n, true) + BigRequest(2, n, true) + BigRequest(3, n, true));
			if (random() % 2 == 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
			else
				c.WaitClosed(3000);
			break;
		case 3:  // half a request, stalled or closed
		{
			const std::string request = BigRequest(1, n, false);
			c.Send(request.substr(0, 1 + random() % (request.size() - 1)));
			if (random() % 2 == 0)
				c.WaitClosed(3000);
			break;
		}
		default:  // a request, then gone before the answer
			c.Send(BigRequest(1, n, false));
			break;
		}
	}
}

TEST(FcgiListenerStress, ChurningPeersOnOneToFiveWorkers)
{
	Quenlix& server = *fcgi_test::TheEnv().server;  // the process's server with the test actions
	for (int workers = 1; workers <= 5; ++workers)
	{
		CFCGIListener* listener = new CFCGIListener(server, server.actions(), server.threads(), workers, 0, server.clock());  // never deleted: its workers run on
		ASSERT_FALSE(listener->failed);
		FcgiLimits limits;
		limits.sendTimeoutMs = 400;
		limits.idleTimeoutMs = 300;
		limits.requestTimeoutMs = 300;
		limits.bodyTimeoutMs = 300;
		limits.outputBufferBytes = 8192;
		limits.stopTimeoutMs = 3000;
		listener->SetLimits(limits);
		std::atomic<bool> accepting{true};
		std::thread acceptor([&] {
			while (accepting)
				listener->AcceptClient(20);
		});

		std::atomic<int> good{0};
		std::atomic<int> bad{0};
		std::vector<std::thread> peers;
		for (unsigned p = 0; p < 6; ++p)
			peers.emplace_back(Peer, listener->Port(), workers * 100 + p, 12, &good, &bad);
		for (std::thread& t : peers)
			t.join();
		EXPECT_EQ(bad.load(), 0) << workers << " workers";
		EXPECT_GT(good.load(), 0) << workers << " workers";
		std::cout << workers << " workers: " << good.load() << " answers read whole\n";

		// Every connection the peers left is closed by its time-out.
		for (int waited = 0; listener->ClientCount() != 0 && waited < 5000; waited += 10)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		EXPECT_EQ(listener->ClientCount(), 0u) << workers << " workers";
		accepting = false;
		acceptor.join();
		EXPECT_TRUE(listener->Stop()) << workers << " workers";
	}
}
}  // namespace
