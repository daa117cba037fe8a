// Actions of a real plug-in that throw, in the Server program over a real
// FastCGI connection: each throw ends only its own request (an answer, its
// END_REQUEST and one log line), the connection and the host go on; a throw
// inside a transaction leaves nothing of it on the thread's connection.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fcgi_records.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_instance.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;
const char kFailedAnswer[] =
	"Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\nError: The action failed.";
const char kHtml[] = "Content-type: text/html; charset=UTF-8\r\n\r\n";
const char kNotStd[] = "an exception that is not a std::exception";

size_t Count(const std::string& text, const std::string& needle)
{
	size_t n = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		++n;
	return n;
}

// One responder request on a kept connection.
std::string KeptRequest(uint16_t id, const std::string& query)
{
	using namespace fcgi_records;
	return BeginRequest(id, 1, 1) + Params(id, {{"QUERY_STRING", query}}) + Params(id, {}) + Stdin(id, "");
}

TEST(ActionFailure, EveryThrowEndsOnlyItsRequest)
{
	const struct
	{
		const char* query;
		std::string answer;   // STDOUT of the request
		std::string logLine;  // logged once for it
	} cases[] = {
		{"a=tp_throw&kind=int", kFailedAnswer, std::string("Action [tp_throw] threw: ") + kNotStd},
		{"a=tp_throw&kind=string", kFailedAnswer, std::string("Action [tp_throw] threw: ") + kNotStd},
		{"a=tp_throw&kind=runtime_error", kFailedAnswer, "Action [tp_throw] threw: test plug-in action failure"},
		{"a=tp_throw&kind=bad_alloc", kFailedAnswer, "Action [tp_throw] threw: std::bad_alloc"},
		// The header went out with the first bytes: the answer ends where it was.
		{"a=tp_throw&kind=after_output", std::string(kHtml) + "partial answer",
			"Action [tp_throw] threw: test plug-in action failure"},
		// The calling action gets the failed action's answer as its text.
		{"a=tp_throw_inside&kind=int", std::string(kHtml) + "inner: " + kFailedAnswer,
			std::string("Action [tp_throw] threw: ") + kNotStd},
		{"a=tp_throw_inside&via=pool", std::string(kHtml) + "pool task done",
			std::string(" threw: ") + kNotStd},
	};

	TempFolder folder;
	const uint16_t port = FreeLoopbackPort();
	ChildProcess server;
	ChildOptions child;
	child.program = SERVER_EXE;
	child.argv = {folder.File("Server"), "--cmdline", "--port", std::to_string(port), "--workers", "2",
		"--workingdir", folder.path(), "--plugin", TEST_PLUGIN};
	child.outputFile = folder.File("server.out");
	child.unsetEnv = {"NOTIFY_SOCKET"};
	ASSERT_TRUE(server.Start(child));
	ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();

	RawFcgiConnection connection(port);
	ASSERT_TRUE(connection.connected());
	uint16_t id = 1;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.query);
		const size_t before = Count(server.Output(), c.logLine);
		ASSERT_TRUE(connection.Send(KeptRequest(id, c.query)));
		const std::vector<FcgiRecord> records = connection.ReadUntilEnd(id, kWaitMs);
		EXPECT_TRUE(HasEndRequest(records, id)) << server.Output();
		EXPECT_EQ(c.answer, StdoutOf(records, id));
		ASSERT_FALSE(connection.closedByPeer()) << server.Output();
		EXPECT_TRUE(nettest::WaitUntil([&] { return Count(server.Output(), c.logLine) == before + 1; }, kWaitMs))
			<< server.Output();
		++id;
	}
	// The same connection still serves, and the host still runs.
	ASSERT_TRUE(connection.Send(KeptRequest(id, "a=first&c=tp")));
	const std::vector<FcgiRecord> records = connection.ReadUntilEnd(id, kWaitMs);
	EXPECT_EQ(std::string(kHtml) + "echo first", StdoutOf(records, id));
	EXPECT_TRUE(server.Running());
	ChildExit exit;
	EXPECT_FALSE(server.WaitForExit(0, &exit)) << server.Output();
	EXPECT_EQ(std::string::npos, server.Output().find("Fatal exception")) << server.Output();
	EXPECT_EQ(std::string::npos, server.Output().find("Error sending via FastCGI")) << server.Output();
}

// The THREAD_ID in a tp_db answer "thread <tid> ...", "" when there is none.
std::string AnsweringThread(const std::string& answer)
{
	const std::string prefix = std::string(kHtml) + "thread ";
	if (answer.compare(0, prefix.size(), prefix) != 0)
		return "";
	return answer.substr(prefix.size(), answer.find(' ', prefix.size()) - prefix.size());
}

// Every tag in the file's table, read as another process would.
std::multiset<std::string> StoredTags(const std::string& file)
{
	std::multiset<std::string> tags;
	sqlite3* db = nullptr;
	if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
	{
		sqlite3_exec(db, "SELECT tag FROM rows", [](void* out, int, char** values, char**) {
			static_cast<std::multiset<std::string>*>(out)->insert(values[0] != nullptr ? values[0] : "(null)");
			return 0;
		}, &tags, nullptr);
	}
	sqlite3_close(db);
	return tags;
}

// An action, and a pool task, that begin a transaction, write and throw: the
// write lock goes with the rollback, so writers on every worker at once each
// finish, the thrown thread's next EndTransaction commits only its own row, a
// stop unloads the plug-in and ends with 0, and the file holds every row that
// was answered "ok" and none of the thrown ones.
TEST(ActionFailure, AThrowInsideATransactionLeavesNothingOfItBehind)
{
	const int kWorkers = 4;
	const struct
	{
		const char* name;
		std::string via;     // added to the throwing request
		std::string answer;  // of the throwing request
		std::string culprit;
	} cases[] = {
		{"action", "", kFailedAnswer, "Action [tp_db]"},
		{"pool task", "&via=pool", std::string(kHtml) + "task threw", "Thread pool task 1"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		TempFolder folder;
		const std::string file = folder.File("rows.db");
		const uint16_t port = FreeLoopbackPort();
		ChildProcess server;
		ChildOptions child;
		child.program = SERVER_EXE;
		child.argv = {folder.File("Server"), "--cmdline", "--port", std::to_string(port), "--workers",
			std::to_string(kWorkers), "--workingdir", folder.path(), "--plugin", TEST_PLUGIN, "--tp_db_file", file};
		child.outputFile = folder.File("server.out");
		child.unsetEnv = {"NOTIFY_SOCKET"};
		ASSERT_TRUE(server.Start(child));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();

		RawFcgiConnection thrower(port);
		ASSERT_TRUE(thrower.Send(KeptRequest(1, "a=tp_db&op=throw&tag=thrown" + c.via)));
		EXPECT_EQ(c.answer, StdoutOf(thrower.ReadUntilEnd(1, kWaitMs), 1)) << server.Output();
		const std::string rolledBack =
			"WARNING: " + c.culprit + " threw inside a transaction on database \"" + file + "\": rolled back\n";
		ASSERT_TRUE(server.WaitForOutput(rolledBack, kWaitMs)) << server.Output();
		const std::string out = server.Output();
		const std::string throws = "tp_db: thread ";
		const size_t said = out.find(throws);
		ASSERT_NE(std::string::npos, said) << out;
		const size_t number = said + throws.size();
		const std::string thrownThread = out.substr(number, out.find(' ', number) - number);

		// Writers on every worker at once, then as many that commit their
		// own transaction, the thrown action's worker among them.
		std::multiset<std::string> acknowledged;
		std::set<std::string> committers;
		for (const std::string op : {"write", "commit"})
		{
			std::vector<std::unique_ptr<RawFcgiConnection>> writers;
			for (int i = 0; i < kWorkers; ++i)
			{
				writers.push_back(std::make_unique<RawFcgiConnection>(port));
				ASSERT_TRUE(writers.back()->Send(KeptRequest(1, "a=tp_db&op=" + op + "&tag=" + op +
					std::to_string(i) + "&gather=" + std::to_string(kWorkers) + "&round=" + op)));
			}
			for (int i = 0; i < kWorkers; ++i)
			{
				const std::string tag = op + std::to_string(i);
				const std::string answer = StdoutOf(writers[i]->ReadUntilEnd(1, kWaitMs), 1);
				const std::string thread = AnsweringThread(answer);
				EXPECT_EQ(std::string(kHtml) + "thread " + thread + " " + op + " " + tag + ": ok", answer)
					<< server.Output();
				acknowledged.insert(tag);
				if (op == "commit")
					committers.insert(thread);
			}
		}
		if (c.via.empty())
		{
			EXPECT_EQ(1u, committers.count(thrownThread)) << server.Output();
		}
		else
		{
			// The pool's one thread, which ran the thrown task.
			RawFcgiConnection pooled(port);
			ASSERT_TRUE(pooled.Send(KeptRequest(1, "a=tp_db&op=commit&tag=pooled&via=pool")));
			EXPECT_EQ(std::string(kHtml) + "thread " + thrownThread + " commit pooled: ok",
				StdoutOf(pooled.ReadUntilEnd(1, kWaitMs), 1)) << server.Output();
			acknowledged.insert("pooled");
		}

		server.Signal(SIGTERM);
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		EXPECT_EQ(1u, Count(server.Output(), "test_plugin #1: UnloadActions")) << server.Output();
		EXPECT_EQ(std::string::npos, server.Output().find("Stop time-out")) << server.Output();
		EXPECT_EQ(acknowledged, StoredTags(file));
	}
}
}  // namespace
