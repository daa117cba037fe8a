// A plug-in built outside the source tree: `cmake --install` staged with
// DESTDIR as packagers do, then the example plug-in compiled from that staging
// alone with the flags its pkg-config file gives (the one command an author
// types), loaded into the built Server and asked over FastCGI. The CMake
// package file is tried the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;
const char* const kPrefix = "/usr/local";

std::vector<std::string> Words(const std::string& text)
{
	std::istringstream in(text);
	std::vector<std::string> words;
	for (std::string word; in >> word;)
		words.push_back(word);
	return words;
}

std::vector<std::string> HeaderNames(const std::string& folder)
{
	std::vector<std::string> names;
	std::error_code error;
	for (const auto& entry : std::filesystem::directory_iterator(folder, error))
		if (entry.path().extension() == ".h")
			names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

class PluginInstall : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const CommandResult install = RunCommand({WENDRO_CMAKE, "--install", WENDRO_BUILD_DIR, "--prefix", kPrefix},
			120000, {{"DESTDIR", stage.path()}});
		ASSERT_EQ(0, install.exitCode) << install.output;
		// The author's copy of the example, away from the source tree.
		WriteFileText(work.File("plugin.cpp"), ReadFileText(HELLO_SOURCE));
	}

	std::string Installed(const std::string& path) const { return stage.path() + kPrefix + "/" + path; }

	// pkg-config as it answers for the staged install only: the system's own
	// files are not looked at, and the sysroot puts the prefix into the stage.
	CommandResult PkgConfig(const std::vector<std::string>& args) const
	{
		std::vector<std::string> argv = {"pkg-config"};
		argv.insert(argv.end(), args.begin(), args.end());
		return RunCommand(argv, 30000,
			{{"PKG_CONFIG_LIBDIR", Installed("share/pkgconfig")}, {"PKG_CONFIG_PATH", ""},
				{"PKG_CONFIG_SYSROOT_DIR", stage.path()}});
	}

	// Server with the plug-in on a free port; the hello action's answer to
	// ?a=hello&name=Ann, then a stop that unloads it.
	void ExpectServerRunsHello(const std::string& plugin)
	{
		const uint16_t port = FreeLoopbackPort();
		ChildProcess server;
		ChildOptions options;
		options.program = SERVER_EXE;
		options.argv = {SERVER_EXE, "--cmdline", "--port", std::to_string(port), "--workers", "2", "--workingdir",
			work.path(), "--plugin", plugin};
		options.outputFile = work.File("server.out");
		options.unsetEnv = {"NOTIFY_SOCKET"};
		ASSERT_TRUE(server.Start(options));
		ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
		EXPECT_NE(std::string::npos, server.Output().find("hello plug-in loaded")) << server.Output();

		const std::string answer = AnswerToQuery(port, "a=hello&name=Ann", kWaitMs);
		ASSERT_FALSE(answer.empty()) << server.Output();
		EXPECT_NE(std::string::npos, answer.find("Content-type: text/plain; charset=UTF-8\r\n")) << answer;
		EXPECT_NE(std::string::npos, answer.find("\r\n\r\nHello, Ann!\n")) << answer;

		server.Signal(SIGTERM);
		ChildExit exit;
		ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(0, exit.code);
		EXPECT_NE(std::string::npos, server.Output().find("hello plug-in unloaded")) << server.Output();
	}

	TempFolder stage;
	TempFolder work;
};
}

TEST_F(PluginInstall, InstallsEveryHeaderOfTheContract)
{
	EXPECT_EQ(HeaderNames(std::string(WENDRO_SOURCE_DIR) + "/server/interface"), HeaderNames(Installed("include/wendro")));
	// Each header compiles alone from the install: nothing it includes is missing.
	for (const std::string& header : HeaderNames(Installed("include/wendro")))
	{
		SCOPED_TRACE(header);
		WriteFileText(work.File("one.cpp"), "#include \"" + header + "\"\n");
		const CommandResult compile = RunCommand({WENDRO_CXX, "-std=c++11", "-Wall", "-Wextra", "-Werror",
			"-fsyntax-only", "-I" + Installed("include/wendro"), work.File("one.cpp")});
		EXPECT_EQ(0, compile.exitCode) << compile.output;
	}
}

TEST_F(PluginInstall, PluginBuiltWithThePkgConfigFlagsAnswers)
{
	const CommandResult version = PkgConfig({"--modversion", "wendro-plugin"});
	ASSERT_EQ(0, version.exitCode) << version.output;
	EXPECT_EQ(std::string(WENDRO_VERSION) + "\n", version.output);
	const CommandResult cflags = PkgConfig({"--cflags", "wendro-plugin"});
	ASSERT_EQ(0, cflags.exitCode) << cflags.output;
	EXPECT_EQ("-I" + Installed("include/wendro") + " \n", cflags.output);
	// Nothing to link: the plug-in reaches the host through IServer alone.
	const CommandResult libs = PkgConfig({"--libs", "wendro-plugin"});
	EXPECT_EQ(0, libs.exitCode) << libs.output;
	EXPECT_EQ(std::vector<std::string>(), Words(libs.output));

	std::vector<std::string> argv = {WENDRO_CXX};
	for (const std::string& flag : Words(cflags.output))
		argv.push_back(flag);
	const std::string plugin = work.File("libplugin.so");
	for (const std::string& rest : {std::string("-shared"), std::string("-fPIC"), work.File("plugin.cpp"),
			 std::string("-o"), plugin})
		argv.push_back(rest);
	const CommandResult compile = RunCommand(argv, 120000);
	ASSERT_EQ(0, compile.exitCode) << compile.output;
	ExpectServerRunsHello(plugin);
}

TEST_F(PluginInstall, PluginBuiltWithTheCMakePackageAnswers)
{
	WriteFileText(work.File("CMakeLists.txt"),
		"cmake_minimum_required(VERSION 3.20)\n"
		"project(hello_outside CXX)\n"
		"find_package(WendroPlugin 1 REQUIRED)\n"
		"add_library(plugin MODULE plugin.cpp)\n"
		"target_link_libraries(plugin PRIVATE Wendro::plugin)\n");
	const std::string build = work.File("build");
	const CommandResult configure = RunCommand({WENDRO_CMAKE, "-S", work.path(), "-B", build,
		"-DCMAKE_CXX_COMPILER=" + std::string(WENDRO_CXX), "-DCMAKE_PREFIX_PATH=" + Installed("")}, 120000);
	ASSERT_EQ(0, configure.exitCode) << configure.output;
	const CommandResult compile = RunCommand({WENDRO_CMAKE, "--build", build}, 120000);
	ASSERT_EQ(0, compile.exitCode) << compile.output;
	ExpectServerRunsHello(build + "/libplugin.so");
}
