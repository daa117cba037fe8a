// The README's console example, taken from README.md itself and run by a shell
// from a repository root (one whose build/ is this build), answers the example
// plug-in's action; and relative plug-in paths behave as the README says they
// do: taken from the program's folder, not from where the shell stands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;
const std::string kReadmePort = " --port 34255 ";

// The one line of the code block under the heading "### Console".
std::string ReadmeConsoleLine()
{
	const std::string readme = ReadFileText(std::string(WENDRO_SOURCE_DIR) + "/README.md");
	const std::string::size_type heading = readme.find("\n### Console\n");
	if (heading == std::string::npos)
		return "";
	const std::string open = "\n```\n";
	const std::string::size_type start = readme.find(open, heading);
	if (start == std::string::npos)
		return "";
	const std::string::size_type from = start + open.size();
	return readme.substr(from, readme.find('\n', from) - from);
}

class ConsoleFromTheRoot : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The paths the README names are this build's.
		ASSERT_EQ(std::filesystem::path(SERVER_EXE), std::filesystem::path(WENDRO_BUILD_DIR) / "server" / "Server");
		ASSERT_EQ(std::filesystem::path(HELLO_PLUGIN),
			std::filesystem::path(WENDRO_BUILD_DIR) / "examples" / "libhello.so");
		ASSERT_EQ(0, ::symlink(WENDRO_BUILD_DIR, root.File("build").c_str()));
	}

	// Runs the command line as a user types it in the root, on the port given
	// (the fixed default port may be taken on a shared machine).
	void Start(std::string line, uint16_t port)
	{
		const std::string::size_type at = line.find(kReadmePort);
		ASSERT_NE(std::string::npos, at) << line;
		line.replace(at, kReadmePort.size(), " --port " + std::to_string(port) + " ");
		ChildOptions options;
		options.program = "/bin/bash";
		options.argv = {"bash", "-c", "cd '" + root.path() + "' && exec " + line};
		options.outputFile = out.File("server.out");
		options.unsetEnv = {"NOTIFY_SOCKET"};
		ASSERT_TRUE(server.Start(options));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
	}

	void Stop()
	{
		server.Signal(SIGTERM);
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code) << server.Output();
	}

	TempFolder root;
	TempFolder out;
	ChildProcess server;
};
}

TEST_F(ConsoleFromTheRoot, TheReadmesExampleAnswersTheHelloAction)
{
	const std::string line = ReadmeConsoleLine();
	ASSERT_EQ(0u, line.find("build/server/Server --cmdline ")) << line;
	const uint16_t port = FreeLoopbackPort();
	Start(line, port);
	EXPECT_NE(std::string::npos, server.Output().find("hello plug-in loaded")) << server.Output();
	const std::string answer = AnswerToQuery(port, "a=hello&name=Ann", kWaitMs);
	EXPECT_NE(std::string::npos, answer.find("\r\n\r\nHello, Ann!\n")) << answer << server.Output();
	Stop();
}

TEST_F(ConsoleFromTheRoot, ARelativePluginPathIsTakenFromTheProgramsFolder)
{
	const struct
	{
		const char* plugin;
		bool loads;
	} cases[] = {
		{"build/examples/libhello.so", false},  // from the root: not found
		{"../examples/libhello.so", true},      // from build/server/
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.plugin);
		const uint16_t port = FreeLoopbackPort();
		Start(std::string("build/server/Server --cmdline --plugin ") + c.plugin + kReadmePort + "--workers 1", port);
		const std::string answer = AnswerToQuery(port, "a=hello", kWaitMs);
		if (c.loads)
			EXPECT_NE(std::string::npos, answer.find("\r\n\r\nHello, world!\n")) << answer << server.Output();
		else
		{
			EXPECT_NE(std::string::npos, server.Output().find(std::string("ERROR: Loading ") + c.plugin + " failed"))
				<< server.Output();
			EXPECT_NE(std::string::npos, answer.find("Error: Unknown action [hello]")) << answer;
		}
		Stop();
	}
}
