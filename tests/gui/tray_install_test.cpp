// The tray program as `cmake --install` lays it out, staged with DESTDIR as
// packagers do, under prefixes given only at install time: the program
// directory, the autostart entry and the polkit action that lets pkexec keep
// the display for the elevated windows. Both entries must name the program
// where it lands without DESTDIR. So must the application menu's entry (with
// the icon in the hicolor theme) and the service host's systemd unit. Where a
// polkit daemon answers and its actions folder can be written, the action is
// also shown to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/x_session.h"

namespace
{
	const char* const kActionId = "org.wendro.client.windows";
	const char* const kPolicyFile = "/usr/share/polkit-1/actions/org.wendro.client.policy";

	// The text between <annotate key="key"> and </annotate>; "?" when missing.
	std::string Annotation(const std::string& xml, const std::string& key)
	{
		const std::string open = "<annotate key=\"" + key + "\">";
		const std::string::size_type at = xml.find(open);
		if (at == std::string::npos)
			return "?";
		const std::string::size_type start = at + open.size();
		const std::string::size_type end = xml.find("</annotate>", start);
		return end == std::string::npos ? "?" : xml.substr(start, end - start);
	}

	std::string Element(const std::string& xml, const std::string& name)
	{
		const std::string::size_type at = xml.find("<" + name + ">");
		if (at == std::string::npos)
			return "?";
		const std::string::size_type start = at + name.size() + 2;
		return xml.substr(start, xml.find("</" + name + ">", start) - start);
	}

	bool Executable(const std::string& path)
	{
		struct stat st;
		return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
	}
}

TEST(TrayInstall, StagedInstallNamesTheProgramWhereItLands)
{
	for (const char* prefix : {"/opt/wendro-staged", "/usr/local/wendro-other"})
	{
		SCOPED_TRACE(prefix);
		TempFolder destdir;
		const CommandResult install = RunCommand({WENDRO_CMAKE, "--install", WENDRO_BUILD_DIR, "--prefix", prefix}, 60000,
			{{"DESTDIR", destdir.path()}});
		ASSERT_EQ(0, install.exitCode) << install.output;
		const std::string program = std::string(prefix) + "/lib/wendro-client/WendroClientGUI";
		EXPECT_TRUE(Executable(destdir.path() + program));
		EXPECT_TRUE(Executable(destdir.path() + prefix + "/bin/Server"));

		// The autostart entry starts the installed program from its folder.
		const std::string entry = ReadFileText(destdir.File("etc/xdg/autostart/wendro-client.desktop"));
		EXPECT_NE(std::string::npos, entry.find("\nExec=\"" + program + "\"\n")) << entry;
		EXPECT_NE(std::string::npos, entry.find("\nPath=" + std::string(prefix) + "/lib/wendro-client\n")) << entry;
		EXPECT_EQ(std::string::npos, entry.find(destdir.path())) << entry;

		// The polkit action: well-formed, for that program, with the display kept.
		const std::string policyPath = destdir.path() + kPolicyFile;
		const std::string policy = ReadFileText(policyPath);
		ASSERT_FALSE(policy.empty()) << policyPath << "\n" << install.output;
		if (!XSession::FindProgram("xmllint").empty())
		{
			const CommandResult lint = RunCommand({"xmllint", "--noout", "--nonet", policyPath});
			EXPECT_EQ(0, lint.exitCode) << lint.output;
		}
		EXPECT_NE(std::string::npos, policy.find(std::string("<action id=\"") + kActionId + "\">"));
		EXPECT_EQ(program, Annotation(policy, "org.freedesktop.policykit.exec.path"));
		EXPECT_EQ("true", Annotation(policy, "org.freedesktop.policykit.exec.allow_gui"));
		EXPECT_EQ("auth_admin_keep", Element(policy, "allow_active"));
		EXPECT_EQ("auth_admin", Element(policy, "allow_any"));
	}
}

// What a desktop needs to find the program once its tray is quit, and what
// systemd needs to start the service host, under the prefix packagers use.
TEST(TrayInstall, MenuEntryIconAndUnitNameThePrefix)
{
	const std::string prefix = "/usr";
	TempFolder destdir;
	const CommandResult install = RunCommand({WENDRO_CMAKE, "--install", WENDRO_BUILD_DIR, "--prefix", prefix}, 60000,
		{{"DESTDIR", destdir.path()}});
	ASSERT_EQ(0, install.exitCode) << install.output;
	const std::string program = prefix + "/lib/wendro-client/WendroClientGUI";

	const std::string entryPath = destdir.path() + prefix + "/share/applications/wendro-client.desktop";
	const std::string entry = ReadFileText(entryPath);
	ASSERT_FALSE(entry.empty()) << entryPath << "\n" << install.output;
	EXPECT_NE(std::string::npos, entry.find("\nExec=\"" + program + "\"\n")) << entry;
	EXPECT_NE(std::string::npos, entry.find("\nPath=" + prefix + "/lib/wendro-client\n")) << entry;
	EXPECT_NE(std::string::npos, entry.find("\nIcon=wendro-client\n")) << entry;
	// The setup wizard is reached from the entry's menu.
	EXPECT_NE(std::string::npos, entry.find("\nActions=setup-wizard;\n")) << entry;
	EXPECT_NE(std::string::npos, entry.find("\n[Desktop Action setup-wizard]\nName=Select files and volumes to backup\n")) << entry;
	EXPECT_NE(std::string::npos, entry.find("\nExec=\"" + program + "\" setupWizard\n")) << entry;
	EXPECT_EQ(std::string::npos, entry.find(destdir.path())) << entry;
	const std::string validator = XSession::FindProgram("desktop-file-validate");
	if (validator.empty())
		ADD_FAILURE() << "desktop-file-validate is missing (package desktop-file-utils, scripts/setup)";
	else
	{
		const CommandResult valid = RunCommand({validator, entryPath});
		EXPECT_EQ(0, valid.exitCode) << valid.output;
		EXPECT_EQ("", valid.output);
	}
	for (const char* size : {"16", "32", "48"})
	{
		const std::string icon =
			destdir.path() + prefix + "/share/icons/hicolor/" + size + "x" + size + "/apps/wendro-client.png";
		EXPECT_EQ(ReadFileText(icon).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << icon;
	}

	const std::string unitPath = destdir.path() + prefix + "/lib/systemd/system/drovanthel.service";
	const std::string unit = ReadFileText(unitPath);
	ASSERT_FALSE(unit.empty()) << unitPath << "\n" << install.output;
	// The program itself, not its link in bin/: it reads args.txt beside the
	// path it is started by.
	EXPECT_NE(std::string::npos, unit.find("\nExecStart=" + prefix + "/lib/wendro/Server\n")) << unit;
	EXPECT_EQ(std::string::npos, unit.find("ExecStart=/usr/local/")) << unit;
	EXPECT_TRUE(Executable(destdir.path() + prefix + "/lib/wendro/Server"));
	// systemd checks the unit against the staged tree as its root.
	const std::string analyze = XSession::FindProgram("systemd-analyze");
	if (!analyze.empty())
	{
		const CommandResult verify =
			RunCommand({analyze, "verify", "--root=" + destdir.path(), unitPath}, 60000);
		EXPECT_EQ(std::string::npos, verify.output.find("not executable")) << verify.output;
		EXPECT_EQ(std::string::npos, verify.output.find("Server")) << verify.output;
	}
}

// polkit reads actions only from its own folder, and pkaction asks the daemon
// over the system bus. The test starts a private system bus and a polkit
// daemon on it (never the machine's), puts the staged action into the folder
// for the time of the check and takes it away again.
TEST(TrayInstall, PolkitListsTheAction)
{
	const std::string actions = "/usr/share/polkit-1/actions";
	const std::string target = std::string(kPolicyFile);
	const std::string polkitd = "/usr/lib/polkit-1/polkitd";
	if (XSession::FindProgram("dbus-daemon").empty() || XSession::FindProgram("pkaction").empty() ||
		!Executable(polkitd))
		GTEST_SKIP() << "no polkit daemon here";
	if (::access(actions.c_str(), W_OK) != 0 || ::access(target.c_str(), F_OK) == 0)
		GTEST_SKIP() << "the polkit actions folder cannot take a test action";

	TempFolder destdir;
	const std::string prefix = "/opt/wendro-polkit";
	ASSERT_EQ(0, RunCommand({WENDRO_CMAKE, "--install", WENDRO_BUILD_DIR, "--prefix", prefix}, 60000,
					 {{"DESTDIR", destdir.path()}})
					 .exitCode);
	ASSERT_TRUE(CopyFileTo(destdir.path() + kPolicyFile, target));
	struct RemoveOnExit
	{
		std::string path;
		~RemoveOnExit() { ::unlink(path.c_str()); }
	} removeAction{target};

	// polkitd drops to its own user before it connects, so the bus socket's
	// folder must be open to it.
	TempFolder busFolder;
	ASSERT_EQ(0, ::chmod(busFolder.path().c_str(), 0755));
	const std::string socket = busFolder.File("system_bus");
	const std::string address = "unix:path=" + socket;
	ASSERT_TRUE(WriteFileText(busFolder.File("bus.conf"),
		"<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
		" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
		"<busconfig><type>system</type><listen>" + address + "</listen><auth>EXTERNAL</auth>\n"
		"<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
		"<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n"));
	ChildProcess bus;
	ChildOptions busOptions;
	busOptions.program = XSession::FindProgram("dbus-daemon");
	busOptions.argv = {"dbus-daemon", "--nofork", "--config-file=" + busFolder.File("bus.conf")};
	busOptions.outputFile = busFolder.File("bus.log");
	ASSERT_TRUE(bus.Start(busOptions));
	// Up to a minute: only a bus that never starts takes that long.
	for (int i = 0; i < 3000 && ::access(socket.c_str(), F_OK) != 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	ASSERT_EQ(0, ::access(socket.c_str(), F_OK)) << "the private bus did not start\n" << bus.Output();

	ChildProcess daemon;
	ChildOptions daemonOptions;
	daemonOptions.program = polkitd;
	daemonOptions.argv = {"polkitd", "--no-debug"};
	daemonOptions.setEnv = {{"DBUS_SYSTEM_BUS_ADDRESS", address}};
	daemonOptions.outputFile = busFolder.File("polkitd.log");
	ASSERT_TRUE(daemon.Start(daemonOptions));

	std::string listed;
	int code = -1;
	// The daemon answers once it has read the actions; up to a minute of asking
	// only a daemon that never does reaches.
	for (int i = 0; i < 600; ++i)
	{
		const CommandResult asked = RunCommand({"pkaction", "--action-id", kActionId, "--verbose"}, 10000,
			{{"DBUS_SYSTEM_BUS_ADDRESS", address}});
		listed = asked.output;
		code = asked.exitCode;
		if (code == 0)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	ASSERT_EQ(0, code) << listed << "\n" << daemon.Output();
	EXPECT_NE(std::string::npos, listed.find(prefix + "/lib/wendro-client/WendroClientGUI")) << listed;
	EXPECT_NE(std::string::npos, listed.find("auth_admin_keep")) << listed;
}
