// `cmake --install --prefix /usr`, staged with DESTDIR as a Debian package is:
// bin/ holds programs only, Server finds args.txt beside it as a link into
// etc/, the service works in /var/lib/, and what the README and the guide
// point an author to lies under share/doc/.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/nginx_instance.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/fcgi_raw_client.h"

namespace
{
const int kWaitMs = 15000;
const std::string kPrefix = "/usr";

bool IsLink(const std::string& path)
{
	struct stat st;
	return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ExecutableFile(const std::string& path)
{
	struct stat st;
	return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

std::string LinkTarget(const std::string& path)
{
	std::error_code error;
	return std::filesystem::read_symlink(path, error).string();
}

// The line of a unit that begins with key + "=", without it; "?" when none.
std::string UnitValue(const std::string& unit, const std::string& key)
{
	const std::string::size_type at = unit.find("\n" + key + "=");
	if (at == std::string::npos)
		return "?";
	const std::string::size_type start = at + key.size() + 2;
	return unit.substr(start, unit.find('\n', start) - start);
}

class InstallLayout : public ::testing::Test
{
protected:
	void SetUp() override { Install(); }

	void Install()
	{
		const CommandResult install = RunCommand({WENDRO_CMAKE, "--install", WENDRO_BUILD_DIR, "--prefix", kPrefix},
			120000, {{"DESTDIR", stage.path()}});
		ASSERT_EQ(0, install.exitCode) << install.output;
	}

	// A path as the installed system names it, inside the stage.
	std::string Staged(const std::string& path) const { return stage.path() + path; }

	// Where a link in the stage leads, inside the stage (absolute targets
	// name the installed system).
	std::string StagedTarget(const std::string& link) const
	{
		const std::string target = LinkTarget(link);
		if (!target.empty() && target[0] == '/')
			return Staged(target);
		return std::filesystem::path(link).parent_path().string() + "/" + target;
	}

	TempFolder stage;
};
}

TEST_F(InstallLayout, BinHoldsNothingButPrograms)
{
	const std::string bin = Staged(kPrefix + "/bin");
	const std::vector<std::string> names = ListFolder(bin);
	EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Server"));
	for (const std::string& name : names)
	{
		SCOPED_TRACE(name);
		const std::string path = bin + "/" + name;
		EXPECT_TRUE(ExecutableFile(IsLink(path) ? StagedTarget(path) : path));
	}
	// The link leads to the program itself, in the folder where it keeps
	// its plug-ins and finds its args.txt.
	EXPECT_EQ("../lib/wendro/Server", LinkTarget(bin + "/Server"));
	EXPECT_TRUE(ExecutableFile(Staged(kPrefix + "/lib/wendro/Server")));
	// A build without the toolkit installs no tray program.
	if (WENDRO_WITH_GUI)
	{
		EXPECT_TRUE(ExecutableFile(Staged(kPrefix + "/lib/wendro-client/WendroClientGUI")));
	}
}

TEST_F(InstallLayout, ArgsTxtBesideTheProgramLeadsToEtcAndNamesTheStateFolder)
{
	const std::string beside = Staged(kPrefix + "/lib/wendro/args.txt");
	ASSERT_TRUE(IsLink(beside));
	EXPECT_EQ("/etc/wendro/args.txt", LinkTarget(beside));
	const std::string args = ReadFileText(StagedTarget(beside));
	EXPECT_EQ("--workingdir\n/var/lib/drovanthel\n", args);

	// The service starts the program by its own path, so that the folder it
	// reads args.txt from is lib/wendro/; systemd makes the state folder
	// that args.txt names as the working directory.
	const std::string unit = ReadFileText(Staged(kPrefix + "/lib/systemd/system/drovanthel.service"));
	EXPECT_EQ(kPrefix + "/lib/wendro/Server", UnitValue(unit, "ExecStart")) << unit;
	EXPECT_EQ("drovanthel", UnitValue(unit, "StateDirectory")) << unit;
	EXPECT_NE(std::string::npos, args.find("/var/lib/" + UnitValue(unit, "StateDirectory") + "\n"));
	EXPECT_NE(std::string::npos, unit.find("a link to /etc/wendro/args.txt")) << unit;
}

TEST_F(InstallLayout, AnInstallOverAnEditedArgsTxtKeepsIt)
{
	const std::string args = Staged("/etc/wendro/args.txt");
	const std::string edited = "--workingdir\n/var/lib/drovanthel\n--plugin\n/usr/lib/wendro/plugins/libhello.so\n";
	ASSERT_TRUE(WriteFileText(args, edited));
	Install();
	EXPECT_EQ(edited, ReadFileText(args));
	EXPECT_EQ("/etc/wendro/args.txt", LinkTarget(Staged(kPrefix + "/lib/wendro/args.txt")));
}

TEST_F(InstallLayout, TheGuideTheExampleAndTheNginxSnippetAreUnderShareDoc)
{
	const std::string source = WENDRO_SOURCE_DIR;
	const std::string guide = ReadFileText(source + "/docs/plugin-guide.md");
	const struct
	{
		const char* installed;  // under the prefix
		const char* from;       // in the source tree
	} files[] = {
		{"share/doc/wendro/plugin-guide.md", "docs/plugin-guide.md"},
		{"share/doc/wendro/examples/hello_plugin.cpp", "examples/hello/hello_plugin.cpp"},
		{"share/doc/wendro/examples/nginx-wendro.conf", "packaging/nginx-wendro.conf"},
	};
	for (const auto& f : files)
	{
		SCOPED_TRACE(f.installed);
		const std::string text = ReadFileText(Staged(kPrefix + "/" + f.installed));
		EXPECT_FALSE(text.empty());
		EXPECT_EQ(ReadFileText(source + "/" + f.from), text);
		// An author who has only the installed files finds them by these names.
		EXPECT_NE(std::string::npos, guide.find("/usr/" + std::string(f.installed)));
	}
}

// The program through its link in bin/, with the installed example plug-in.
TEST_F(InstallLayout, TheLinkInBinRunsTheInstalledProgram)
{
	TempFolder work;
	const uint16_t port = FreeLoopbackPort();
	const std::string program = Staged(kPrefix + "/bin/Server");
	ChildProcess server;
	ChildOptions options;
	options.program = program;
	options.argv = {program, "--cmdline", "--port", std::to_string(port), "--workers", "1", "--workingdir",
		work.path(), "--plugin", Staged(kPrefix + "/lib/wendro/plugins/libhello.so")};
	options.outputFile = work.File("server.out");
	options.unsetEnv = {"NOTIFY_SOCKET"};
	ASSERT_TRUE(server.Start(options));
	ASSERT_TRUE(server.WaitForOutput("Server started up sucessfully!", kWaitMs)) << server.Output();
	const std::string answer = AnswerToQuery(port, "a=hello&name=Ann", kWaitMs);
	EXPECT_NE(std::string::npos, answer.find("\r\n\r\nHello, Ann!\n")) << answer << server.Output();
	server.Signal(SIGTERM);
	ChildExit exit;
	ASSERT_TRUE(server.WaitForExit(kWaitMs, &exit)) << server.Output();
	EXPECT_TRUE(exit.exited);
	EXPECT_EQ(0, exit.code);
}
