// WendroClientGUI as a real process on a private X desktop (Xvfb, trayer,
// dunst) against the backend double: start-up and first poll, menu commands,
// the argument modes' exit codes and the balloon clicks. Each test runs the
// program in a fresh working directory holding the password files, with a
// fresh HOME (the user data directory) and a folder of recording stand-ins
// first on PATH.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"
#include "tests/support/loopback.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	const int kWaitMs = 10000;
	// An exit through the toolkit's exit request before any event loop runs.
	const int kModeExitCode = 255;

	using nettest::WaitUntil;

	// A rule of the double's script.
	std::string Rule(const std::string& kind, const std::string& command, const std::string& reply)
	{
		return kind + "\t" + command + "\treply:" + BackendDouble::Escape(reply);
	}

	// A stand-in that records its arguments, then ends with exitCode.
	void WriteScript(const std::string& path, const std::string& record, int exitCode = 0)
	{
		WriteFileText(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\nexit " +
			std::to_string(exitCode) + "\n");
		::chmod(path.c_str(), 0755);
	}

	// A pkexec that grants the rights: it records its arguments, then runs
	// them as pkexec does, as the administrator (who can read the
	// configuration password, here written to passwordFile) with PKEXEC_UID
	// naming the user who asked.
	void WriteGrantingPkexec(const std::string& path, const std::string& record, const std::string& passwordFile)
	{
		WriteFileText(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\nprintf change > '" +
			passwordFile + "'\nexec env WENDRO_EFFECTIVE_UID=0 PKEXEC_UID=1000 \"$@\"\n");
		::chmod(path.c_str(), 0755);
	}

	// The children of process parent (from /proc) with their states ('Z': a
	// zombie, ended but not reaped).
	std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent)
	{
		std::vector<std::pair<pid_t, char>> children;
		for (const std::string& name : ListFolder("/proc"))
		{
			if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
				continue;
			const std::string stat = ReadFileText("/proc/" + name + "/stat");
			// "<pid> (<name>) <state> <parent> ...": the name may hold anything but ends at the last ')'.
			const size_t close = stat.rfind(')');
			if (close == std::string::npos || close + 4 >= stat.size())
				continue;
			const char state = stat[close + 2];
			if (std::atoi(stat.c_str() + close + 4) == parent)
				children.push_back({std::atoi(name.c_str()), state});
		}
		return children;
	}

	size_t ZombiesOf(pid_t parent)
	{
		size_t zombies = 0;
		for (const auto& child : ChildrenOf(parent))
			zombies += child.second == 'Z' ? 1 : 0;
		return zombies;
	}

	class TrayProgramTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(x_.Ready()) << x_.Error();
			ASSERT_FALSE(work_.path().empty());
			savedCwd_ = platform::CurrentDirectory();
			ASSERT_TRUE(platform::SetCurrentDirectory(work_.path()));
			WriteFileText(work_.File("pw.txt"), "secret");
			WriteFileText(work_.File("pw_change.txt"), "change");
			::mkdir(work_.File("home").c_str(), 0755);
			::mkdir(work_.File("bin").c_str(), 0755);
			WriteScript(work_.File("bin/pkexec"), work_.File("pkexec.args"));
		}
		void TearDown() override
		{
			for (auto& p : programs_)
				p->Kill();
			if (!savedCwd_.empty())
				platform::SetCurrentDirectory(savedCwd_);
		}

		// Starts the program (program: the executable, default the built one).
		ChildProcess& Start(const std::vector<std::string>& args, const std::string& lang = "C.UTF-8",
			const std::string& program = WENDRO_TRAY_PROGRAM)
		{
			ChildOptions o;
			o.program = program;
			o.argv = {program};
			o.argv.insert(o.argv.end(), args.begin(), args.end());
			o.setEnv = x_.Environment();
			o.setEnv.push_back({"HOME", work_.File("home")});
			o.setEnv.push_back({"LANG", lang});
			// The program as a user's (the suite may run as root).
			o.setEnv.push_back({"WENDRO_EFFECTIVE_UID", "1000"});
			o.setEnv.push_back({"PATH", work_.File("bin") + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")});
			for (const auto& extra : extraEnv_)
			{
				bool replaced = false;
				for (auto& set : o.setEnv)
					if (set.first == extra.first)
					{
						set.second = extra.second;
						replaced = true;
					}
				if (!replaced)
					o.setEnv.push_back(extra);
			}
			o.unsetEnv = {"LC_ALL", "LC_MESSAGES", "LANGUAGE"};
			o.outputFile = work_.File("program" + std::to_string(programs_.size()) + ".out");
			programs_.push_back(std::make_unique<ChildProcess>());
			EXPECT_TRUE(programs_.back()->Start(o));
			return *programs_.back();
		}

		std::string ShowUpdateBalloon(std::unique_ptr<BackendDouble>& backend, bool withUpdater);

		// The program in a directory of its own (work_/program/), with its
		// icons; the directory, with "/".
		std::string CopyProgram()
		{
			const std::string dir = work_.File("program");
			::mkdir(dir.c_str(), 0755);
			EXPECT_TRUE(CopyFileTo(WENDRO_TRAY_PROGRAM, dir + "/WendroClientGUI"));
			const std::string built = std::string(WENDRO_TRAY_PROGRAM).substr(0, std::string(WENDRO_TRAY_PROGRAM).rfind('/'));
			for (const std::string& name : ListFolder(built))
			{
				if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ico") == 0)
				{
					EXPECT_EQ(0, ::symlink((built + "/" + name).c_str(), (dir + "/" + name).c_str()));
				}
			}
			return dir + "/";
		}

		// Waits for the program's icon in the tray host and returns its centre.
		bool IconCentre(int* x, int* y)
		{
			const std::vector<std::string> icons = x_.WaitForTrayIcons(1, kWaitMs);
			XSession::Rect r;
			if (icons.empty() || !x_.WindowGeometry(icons.front(), &r))
				return false;
			*x = r.x + r.width / 2;
			*y = r.y + r.height / 2;
			return true;
		}

		// xdotool's --sync waits for a motion event, which never comes when the
		// pointer is there already.
		void MovePointer(int x, int y)
		{
			x_.Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
			const std::string there = "X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n";
			EXPECT_TRUE(WaitUntil([&] { return x_.Run({"xdotool", "getmouselocation", "--shell"}).find(there) == 0; }, kWaitMs));
		}

		// The windows X shows mapped for the programs this test started.
		size_t ProgramWindows()
		{
			size_t n = 0;
			for (const auto& program : programs_)
			{
				std::istringstream ids(
					x_.Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program->pid())}));
				for (std::string id; std::getline(ids, id);)
					n += !id.empty();
			}
			return n;
		}

		// Opens the tray menu with a right click and picks an item by keys.
		void ChooseFromMenu(const std::vector<std::string>& keys)
		{
			int x = 0, y = 0;
			ASSERT_TRUE(IconCentre(&x, &y));
			MovePointer(x, y);
			const size_t windows = ProgramWindows();
			x_.Run({"xdotool", "click", "3"});
			// The menu grabs the keyboard as it is mapped; the keys then reach
			// it in order.
			ASSERT_TRUE(WaitUntil([&] { return ProgramWindows() > windows; }, kWaitMs)) << "no menu";
			for (const std::string& k : keys)
				x_.Run({"xdotool", "key", k});
		}

		// The double on the fixed port. Other suites outside this test run may
		// hold the port for a while; wait for it rather than fail.
		std::unique_ptr<BackendDouble> StartBackend(const std::string& script)
		{
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			for (;;)
			{
				auto backend = std::make_unique<BackendDouble>(script);
				if (backend->Running())
					return backend;
				if (std::chrono::steady_clock::now() >= deadline)
					return nullptr;
				std::this_thread::sleep_for(std::chrono::milliseconds(500));
			}
		}

		bool NotificationShown()
		{
			const std::string count = x_.Run({"dunstctl", "count", "displayed"});
			return !count.empty() && count[0] != '0';
		}

		XSession x_;
		TempFolder work_;
		std::vector<std::pair<std::string, std::string>> extraEnv_;  // for the next Start
		std::string savedCwd_;
		std::vector<std::unique_ptr<ChildProcess>> programs_;
	};

	const char kIdleStatus[] = "Yesterday 10:00##0#NP#capa=0&has_server=true";
}

TEST_F(TrayProgramTest, StartsWithIconAndPollsStatusAtOnce)
{
	// "DONE" gives state 0, in which the interval is fetched.
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", "Yesterday 10:00#DONE#0#NP#capa=0&has_server=true") + "\n" +
		Rule("always", "GET INCRINTERVALL", "7800"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#pw=secret") >= 1; }, kWaitMs)) << program.Output();
	EXPECT_EQ(1u, x_.WaitForTrayIcons(1, kWaitMs).size());
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("GET INCRINTERVALL#pw=secret") == 1; }, kWaitMs));
	// The state files of the first poll, in the user data directory.
	const std::string stateDir = work_.File("home/.WendroClientGUI/");
	EXPECT_TRUE(WaitUntil([&] { return ReadFileText(stateDir + "incr_updateintervall.cfg") == "7800"; }, kWaitMs));
	EXPECT_EQ("0", ReadFileText(stateDir + "passedtime.cfg"));
	EXPECT_EQ("0", ReadFileText(stateDir + "passedtime_new.cfg"));
	EXPECT_EQ("0", ReadFileText(stateDir + "lastbackuptime.cfg"));
	EXPECT_TRUE(program.Running());
}

TEST_F(TrayProgramTest, EmptyFirstArgumentStartsTheTray)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({""});
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	EXPECT_EQ(1u, x_.WaitForTrayIcons(1, kWaitMs).size());
	EXPECT_TRUE(program.Running());
}

TEST_F(TrayProgramTest, FullFileBackupFromTheMenuPollsEverySecond)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" + Rule("always", "GET INCRINTERVALL", "7800") +
		"\n" + Rule("always", "START BACKUP FULL", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	// Mask 0, no web interface: the first item is "Do full file backup".
	ChooseFromMenu({"Down", "Return"});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("START BACKUP FULL#pw=secret") == 1; }, kWaitMs));
	// Unchanged replies leave the period at 1000 ms: three more polls come
	// well before a 60000 ms period would bring one, and a busy machine only
	// spaces them further apart.
	const size_t before = backend.CountRequests("STATUS#");
	const auto start = std::chrono::steady_clock::now();
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= before + 3; }, 30000));
	EXPECT_GE(nettest::SecondsSince(start), 1.5) << "polled faster than every second";
	// Without earlier state files the running time loads again on each poll
	// until it is no longer 0: the last poll's elapsed seconds then count.
	EXPECT_GE(std::atoi(ReadFileText(work_.File("home/.WendroClientGUI/passedtime.cfg")).c_str()), 1);
}

TEST_F(TrayProgramTest, ExitPausesBackupsAndEndsWithZero)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" + Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	ChooseFromMenu({"Up", "Return"});  // Exit is the last item
	ChildExit exit;
	ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit)) << program.Output();
	EXPECT_TRUE(exit.exited);
	EXPECT_EQ(0, exit.code);
	EXPECT_EQ(1u, backend.CountRequests("PAUSE true#pw=secret"));
}

TEST_F(TrayProgramTest, ExitWhilePausedSendsNoPause)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", "Yesterday 10:00#INCR#20#P#capa=0&has_server=true") + "\n" +
		Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	ChooseFromMenu({"Up", "Return"});
	ChildExit exit;
	ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit)) << program.Output();
	EXPECT_EQ(0, exit.code);
	EXPECT_EQ(0u, backend.CountRequests("PAUSE"));
}

TEST_F(TrayProgramTest, ArgumentModesEndWithMinusOne)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	struct Case
	{
		std::vector<std::string> args;
		size_t requests;  // what the mode sends
	};
	const Case cases[] = {
		{{"Settings"}, 0},
		{{"unknown"}, 0},
		{{"newserver"}, 0},
		{{"newserver", "abc", "def"}, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
		const size_t before = backend.RequestTexts().size();
		ChildProcess& program = Start(c.args);
		ChildExit exit;
		ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit));
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(kModeExitCode, exit.code);
		EXPECT_EQ(before + c.requests, backend.RequestTexts().size());
	}
	const std::vector<std::string> sent = backend.RequestTexts();
	ASSERT_EQ(1u, sent.size());
	EXPECT_EQ("NEW SERVER#pw=change&ident=abc", sent[0]);
	EXPECT_EQ(0u, x_.WaitForTrayIcons(1, 200).size());
}

// The identity reaches the backend as the bytes it was given, whatever the
// locale: one without UTF-8 (C), UTF-8 ones, and one the machine lacks (the
// C library then stays in C).
TEST_F(TrayProgramTest, NewServerSendsTheIdentityByteForByteInEveryLocale)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	const std::string ident = "srv-7f3a\xC3\x9F";  // srv-7f3aß
	for (const char* lang : {"C", "C.UTF-8", "de_DE.UTF-8", "xx_YY.UTF-8"})
	{
		SCOPED_TRACE(lang);
		const size_t before = backend.RequestTexts().size();
		ChildProcess& program = Start({"newserver", ident}, lang);
		ChildExit exit;
		ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit)) << program.Output();
		EXPECT_EQ(kModeExitCode, exit.code) << program.Output();
		const std::vector<std::string> sent = backend.RequestTexts();
		ASSERT_EQ(before + 1, sent.size()) << program.Output();
		EXPECT_EQ("NEW SERVER#pw=change&ident=" + ident, sent.back());
		EXPECT_EQ(std::string::npos, program.Output().find("couldn't be converted")) << program.Output();
	}
}

// The desktop shows the balloon with the tray's own icon (as image data on
// the notification call), not only its theme's information sign.
TEST_F(TrayProgramTest, BalloonsCarryTheTraysIcon)
{
	ChildProcess monitor;
	ChildOptions o;
	o.program = XSession::FindProgram("dbus-monitor");
	ASSERT_FALSE(o.program.empty());
	o.argv = {"dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"};
	o.setEnv = x_.Environment();
	o.outputFile = work_.File("monitor.out");
	ASSERT_TRUE(monitor.Start(o));
	// It announces itself on the bus before it reports anything.
	ASSERT_TRUE(WaitUntil([&] { return !monitor.Output().empty(); }, kWaitMs));
	std::unique_ptr<BackendDouble> backend = StartBackend(Rule("always", "STATUS", std::string(kIdleStatus) + "&new_ident=srv42"));
	ASSERT_TRUE(backend);
	Start({});
	ASSERT_TRUE(WaitUntil([&] { return NotificationShown(); }, kWaitMs));
	// The hint's name follows the notification service's version.
	EXPECT_TRUE(WaitUntil([&] {
		const std::string calls = monitor.Output();
		for (const char* hint : {"\"image-data\"", "\"image_data\"", "\"icon_data\""})
			if (calls.find(hint) != std::string::npos)
				return true;
		return false;
	}, kWaitMs)) << monitor.Output().substr(0, 2000);
	monitor.Kill();
}

TEST_F(TrayProgramTest, NewServerBalloonClickRunsTheNewserverMode)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", std::string(kIdleStatus) + "&new_ident=srv42") + "\n" +
		Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	Start({});
	ASSERT_TRUE(WaitUntil([&] { return NotificationShown(); }, kWaitMs));
	x_.Run({"dunstctl", "action", "0"});
	// The configuration password is readable: a plain start of this program.
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("NEW SERVER#pw=change&ident=srv42") == 1; }, kWaitMs));
	EXPECT_EQ("", ReadFileText(work_.File("pkexec.args")));
}

TEST_F(TrayProgramTest, NewServerBalloonClickElevatesWithoutTheConfigurationPassword)
{
	::unlink(work_.File("pw_change.txt").c_str());
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", std::string(kIdleStatus) + "&new_ident=srv42") + "\n" +
		Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	Start({});
	ASSERT_TRUE(WaitUntil([&] { return NotificationShown(); }, kWaitMs));
	x_.Run({"dunstctl", "action", "0"});
	const std::string expected = work_.File("bin/pkexec") + "\n" + std::string(WENDRO_TRAY_PROGRAM) + "\nnewserver\nsrv42\n";
	EXPECT_TRUE(WaitUntil([&] { return ReadFileText(work_.File("pkexec.args")) == expected; }, kWaitMs))
		<< ReadFileText(work_.File("pkexec.args"));
	EXPECT_EQ(0u, backend.CountRequests("NEW SERVER"));
}

// The program in a directory of its own, with its icons; an update announced
// by the version files; the backend double. Returns the directory, with the
// update balloon shown.
std::string TrayProgramTest::ShowUpdateBalloon(std::unique_ptr<BackendDouble>& backend, bool withUpdater)
{
	std::string dir = CopyProgram();
	dir.pop_back();
	if (withUpdater)
		WriteScript(dir + "/WendroUpdate", work_.File("updater.args"));
	WriteFileText(work_.File("version.txt"), "120");
	WriteFileText(work_.File("curr_version.txt"), "119");

	backend = StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" + Rule("always", "START BACKUP FULL", "OK"));
	if (!backend)
		return std::string();
	extraEnv_ = {{"LD_PRELOAD", WENDRO_CLOCK_SHIFT_LIBRARY}, {"WENDRO_TEST_CLOCK_SHIFT_FILE", work_.File("shift")}};
	Start({}, "C.UTF-8", dir + "/WendroClientGUI");
	EXPECT_TRUE(WaitUntil([&] { return backend->CountRequests("STATUS#") >= 1; }, kWaitMs));
	EXPECT_FALSE(NotificationShown());
	// Eleven minutes later; a backup start makes the next poll come within a second.
	WriteFileText(work_.File("shift"), "660");
	ChooseFromMenu({"Down", "Return"});
	EXPECT_TRUE(WaitUntil([&] { return NotificationShown(); }, kWaitMs));
	return dir;
}

TEST_F(TrayProgramTest, UpdateBalloonClickStartsTheUpdaterBesideTheProgram)
{
	std::unique_ptr<BackendDouble> backend;
	const std::string dir = ShowUpdateBalloon(backend, true);
	ASSERT_FALSE(dir.empty());
	x_.Run({"dunstctl", "action", "0"});
	EXPECT_TRUE(WaitUntil([&] { return ReadFileText(work_.File("updater.args")) == dir + "/WendroUpdate\n"; }, kWaitMs))
		<< ReadFileText(work_.File("updater.args"));
	EXPECT_EQ("", ReadFileText(work_.File("pkexec.args")));
}

TEST_F(TrayProgramTest, UpdateBalloonClickWithoutTheUpdaterStartsNothing)
{
	std::unique_ptr<BackendDouble> backend;
	const std::string dir = ShowUpdateBalloon(backend, false);
	ASSERT_FALSE(dir.empty());
	ChildProcess& program = *programs_.back();
	x_.Run({"dunstctl", "action", "0"});
	EXPECT_TRUE(program.WaitForOutput("Updater not found: " + dir + "/WendroUpdate\n", kWaitMs)) << program.Output();
	// No administrator password is asked for a program that is not there:
	// the line is written in place of the start.
	EXPECT_EQ("", ReadFileText(work_.File("pkexec.args")));
	EXPECT_TRUE(program.Running());
}

TEST_F(TrayProgramTest, LanguageStepComplainsOnlyOfALocaleThatCannotBeSet)
{
	// C and POSIX are English, the program's own texts: no error. German must work.
	for (const char* lang : {"C", "C.UTF-8", "POSIX", "de_DE.UTF-8"})
	{
		SCOPED_TRACE(lang);
		ChildProcess& program = Start({"unknown"}, lang);
		ChildExit exit;
		ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit));
		EXPECT_EQ("", program.Output());
	}
	// French is a language of the program; without its locale on this machine
	// the start says so.
	const std::string saved = setlocale(LC_ALL, nullptr);
	const bool frenchHere = setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr || setlocale(LC_ALL, "fr_FR") != nullptr ||
		setlocale(LC_ALL, "fr") != nullptr;
	setlocale(LC_ALL, saved.c_str());
	if (frenchHere)
		GTEST_SKIP() << "this machine has a French locale";
	ChildProcess& french = Start({"unknown"}, "fr_FR.UTF-8");
	ChildExit exit;
	ASSERT_TRUE(french.WaitForExit(kWaitMs, &exit));
	EXPECT_EQ("Selected language is wrong!\n", french.Output());
}

TEST_F(TrayProgramTest, WebInterfaceItemOpensTheServerUrlInTheBrowser)
{
	WriteScript(work_.File("bin/xdg-open"), work_.File("browser.args"));
	std::unique_ptr<BackendDouble> backendProcess =
		StartBackend(Rule("always", "STATUS", std::string(kIdleStatus) + "&server_url=http%3A%2F%2Fbackup.example%3A55414%2F"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	// With a server URL the first item is "Access Wendro".
	ChooseFromMenu({"Down", "Return"});
	EXPECT_TRUE(WaitUntil([&] {
		return ReadFileText(work_.File("browser.args")).find("http://backup.example:55414/") != std::string::npos;
	}, kWaitMs)) << ReadFileText(work_.File("browser.args"));
	EXPECT_TRUE(x_.WaitForWindows("^Wendro$", 1500).empty()) << "a browser that started needs no box";
}

TEST_F(TrayProgramTest, WebInterfaceWithoutABrowserSaysSoInABox)
{
	// xdg-open's code for "no browser found to open it".
	WriteScript(work_.File("bin/xdg-open"), work_.File("browser.args"), 3);
	std::unique_ptr<BackendDouble> backendProcess =
		StartBackend(Rule("always", "STATUS", std::string(kIdleStatus) + "&server_url=http%3A%2F%2Fbackup.example%3A55414%2F"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	ChooseFromMenu({"Down", "Return"});  // "Access Wendro"
	ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(work_.File("browser.args")).empty(); }, kWaitMs));
	const std::vector<std::string> boxes = x_.WaitForWindows("^Wendro$", kWaitMs);
	ASSERT_FALSE(boxes.empty()) << program.Output();
	x_.Run({"xdotool", "windowfocus", "--sync", boxes.front(), "key", "Return"});
	EXPECT_TRUE(WaitUntil([&] { return x_.WaitForWindows("^Wendro$", 100).empty(); }, kWaitMs));
	EXPECT_TRUE(program.Running());
}

TEST_F(TrayProgramTest, RefusedBackupStartShowsABox)
{
	std::unique_ptr<BackendDouble> backendProcess =
		StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" + Rule("always", "START BACKUP FULL", "RUNNING"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	ChooseFromMenu({"Down", "Return"});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("START BACKUP FULL") == 1; }, kWaitMs));
	// The box's caption is "Wendro"; the program keeps running behind it.
	EXPECT_FALSE(x_.WaitForWindows("^Wendro$", kWaitMs).empty());
	EXPECT_TRUE(program.Running());
}

TEST_F(TrayProgramTest, LeftClickOpensAStatusWindow)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" +
		Rule("always", "STATUS DETAIL", R"({"last_backup_time":"0","percent_done":0,"currently_running":"","servers":[],"time_since_last_lan_connection":0,"internet_connected":false,"internet_status":"initializing","eta_ms":0,"capability_bits":0})"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	int x = 0, y = 0;
	ASSERT_TRUE(IconCentre(&x, &y));
	MovePointer(x, y);
	x_.Run({"xdotool", "click", "1"});
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS DETAIL#") >= 1; }, kWaitMs)) << program.Output();
	EXPECT_FALSE(x_.WaitForWindows("^Status$", kWaitMs).empty());
}

TEST_F(TrayProgramTest, WithoutNotificationServiceTheToolkitWindowShowsTheBalloon)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(
		Rule("always", "STATUS", std::string(kIdleStatus) + "&new_ident=srv42") + "\n" + Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	extraEnv_ = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + work_.File("no-bus")}};
	Start({});
	// The toolkit's own notification window is titled "Notice".
	const std::vector<std::string> windows = x_.WaitForWindows("^Notice$", kWaitMs);
	ASSERT_FALSE(windows.empty());
	XSession::Rect r;
	ASSERT_TRUE(x_.WindowGeometry(windows.front(), &r));
	MovePointer(r.x + r.width / 2, r.y + r.height / 2);
	x_.Run({"xdotool", "click", "1"});
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("NEW SERVER#pw=change&ident=srv42") == 1; }, kWaitMs));
}

// One tray per desktop user: a second start without a mode (the menu entry
// clicked while the tray runs) ends at once as a second window of a mode
// does, and the first keeps its one icon and poller.
TEST_F(TrayProgramTest, SecondTrayEndsWhileTheFirstRuns)
{
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& first = Start({});
	ASSERT_EQ(1u, x_.WaitForTrayIcons(1, kWaitMs).size()) << first.Output();
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));

	ChildProcess& second = Start({});
	ChildExit exit;
	ASSERT_TRUE(second.WaitForExit(kWaitMs, &exit)) << second.Output();
	EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << second.Output();
	EXPECT_NE(second.Output().find("The tray program is running already.\n"), std::string::npos) << second.Output();
	ChildExit none;
	EXPECT_FALSE(first.WaitForExit(0, &none)) << first.Output();
	EXPECT_EQ(1u, x_.WaitForTrayIcons(1, kWaitMs).size());

	// Once the first has ended, the next start is the tray again and polls.
	first.Kill();
	const size_t polls = backend.CountRequests("STATUS#");
	ChildProcess& third = Start({});
	EXPECT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") > polls; }, kWaitMs)) << third.Output();
	EXPECT_FALSE(third.WaitForExit(0, &none)) << third.Output();
	EXPECT_EQ(third.Output().find("running already"), std::string::npos) << third.Output();
}

TEST_F(TrayProgramTest, WindowItemsStartTheModesElevatedWithoutTheConfigurationPassword)
{
	::unlink(work_.File("pw_change.txt").c_str());
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	// Mask 0: four backup items, then Settings, Add/Remove backup paths, Logs.
	const std::pair<int, const char*> items[] = {{5, "settings"}, {6, "paths"}, {7, "logs"}};
	for (const auto& item : items)
	{
		SCOPED_TRACE(item.second);
		::unlink(work_.File("pkexec.args").c_str());
		std::vector<std::string> keys(static_cast<size_t>(item.first), "Down");
		keys.push_back("Return");
		ChooseFromMenu(keys);
		const std::string expected = work_.File("bin/pkexec") + "\n" + std::string(WENDRO_TRAY_PROGRAM) + "\n" + item.second + "\n";
		EXPECT_TRUE(WaitUntil([&] { return ReadFileText(work_.File("pkexec.args")) == expected; }, kWaitMs))
			<< ReadFileText(work_.File("pkexec.args"));
	}
}

TEST_F(TrayProgramTest, AsTheAdministratorWindowItemsOpenTheirWindowsDirectly)
{
	::unlink(work_.File("pw_change.txt").c_str());
	::unlink(work_.File("pkexec.args").c_str());
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" +
		Rule("always", "STATUS DETAIL", "{\"capability_bits\":0}"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	extraEnv_ = {{"WENDRO_EFFECTIVE_UID", "0"}};
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	ChooseFromMenu({"Down", "Down", "Down", "Down", "Down", "Return"});  // Settings
	EXPECT_FALSE(x_.WaitForWindows("^Settings$", kWaitMs).empty()) << program.Output();
	EXPECT_EQ("", ReadFileText(work_.File("pkexec.args")));
	EXPECT_EQ(1u, backend.CountRequests("STATUS DETAIL#"));
	for (const auto& child : ChildrenOf(program.pid()))
		::kill(child.first, SIGKILL);
}

TEST_F(TrayProgramTest, FailedElevationShowsABoxAndNoWindow)
{
	::unlink(work_.File("pw_change.txt").c_str());
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));
	// pkexec's 126: the prompt was dismissed; 127: no agent or not authorised.
	static const struct {
		int code;
		bool box;
	} cases[] = {{126, true}, {127, true}, {0, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.code);
		::unlink(work_.File("pkexec.args").c_str());
		WriteScript(work_.File("bin/pkexec"), work_.File("pkexec.args"), c.code);
		ChooseFromMenu({"Down", "Down", "Down", "Down", "Down", "Return"});  // Settings
		ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(work_.File("pkexec.args")).empty(); }, kWaitMs));
		const std::vector<std::string> boxes = x_.WaitForWindows("^Wendro$", c.box ? kWaitMs : 1500);
		EXPECT_EQ(c.box, !boxes.empty()) << program.Output();
		EXPECT_TRUE(x_.WaitForWindows("^Settings$", 100).empty());
		ChildExit exit;
		EXPECT_FALSE(program.WaitForExit(100, &exit)) << program.Output();
		EXPECT_EQ(0u, ZombiesOf(program.pid()));
		if (!boxes.empty())
		{
			// Enter presses the box's Ok; the tray goes on.
			x_.Run({"xdotool", "windowfocus", "--sync", boxes.front(), "key", "Return"});
			EXPECT_TRUE(WaitUntil([&] { return x_.WaitForWindows("^Wendro$", 100).empty(); }, kWaitMs));
		}
	}
	ChildExit exit;
	EXPECT_FALSE(program.WaitForExit(100, &exit)) << program.Output();
}

namespace
{
	// The window modes, their windows, and what each asks the backend first.
	const struct
	{
		const char* mode;
		const char* title;
		const char* firstRequest;
	} kWindowModes[] = {
		{"settings", "Settings", "STATUS DETAIL#pw=secret"},
		{"paths", "Add/Remove backup paths", "1GET BACKUP DIRS#pw=change"},
		{"logs", "Logs", "GET LOGPOINTS#pw=change"},
		{"setupWizard", "Select files and volumes to backup", "UPDATE SETTINGS "},
	};
}

// A window mode started by a user who cannot read the configuration password
// (from a shell, or the menu entry's setup action) asks pkexec for the rights
// as the tray's menu does; refused, the box says so and no window opens.
TEST_F(TrayProgramTest, WindowModesWithoutTheConfigurationPasswordAskForTheRights)
{
	::unlink(work_.File("pw_change.txt").c_str());
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	for (const int code : {126, 127})
		for (const auto& m : kWindowModes)
		{
			SCOPED_TRACE(std::string(m.mode) + " " + std::to_string(code));
			::unlink(work_.File("pkexec.args").c_str());
			WriteScript(work_.File("bin/pkexec"), work_.File("pkexec.args"), code);
			ChildProcess& program = Start({m.mode});
			const std::vector<std::string> boxes = x_.WaitForWindows("^Wendro$", kWaitMs);
			ASSERT_FALSE(boxes.empty()) << program.Output();
			EXPECT_EQ(work_.File("bin/pkexec") + "\n" + std::string(WENDRO_TRAY_PROGRAM) + "\n" + m.mode + "\n",
				ReadFileText(work_.File("pkexec.args")));
			EXPECT_TRUE(x_.WaitForWindows(std::string("^") + m.title + "$", 100).empty());
			x_.Run({"xdotool", "windowfocus", "--sync", boxes.front(), "key", "Return"});
			ChildExit exit;
			ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit)) << program.Output();
			EXPECT_EQ(kModeExitCode, exit.code);
		}
	EXPECT_TRUE(backend.RequestTexts().empty());
}

// With the rights granted the elevated start opens the window, which reads
// the configuration password; the mode ends when it closes. The elevated
// setup works in the program directory and keeps its record there.
TEST_F(TrayProgramTest, WindowModesGrantedTheRightsOpenTheirWindow)
{
	const std::string dir = CopyProgram();
	WriteFileText(dir + "pw.txt", "secret");
	::unlink(work_.File("pw_change.txt").c_str());
	WriteGrantingPkexec(work_.File("bin/pkexec"), work_.File("pkexec.args"), dir + "pw_change.txt");
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS DETAIL", "{\"capability_bits\":0}") +
		"\n" + Rule("always", "*", "OK"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	for (const auto& m : kWindowModes)
	{
		SCOPED_TRACE(m.mode);
		::unlink(work_.File("pkexec.args").c_str());
		::unlink((dir + "pw_change.txt").c_str());
		ChildProcess& program = Start({m.mode}, "C.UTF-8", dir + "WendroClientGUI");
		const std::vector<std::string> windows = x_.WaitForWindows(std::string("^") + m.title + "$", kWaitMs);
		ASSERT_FALSE(windows.empty()) << program.Output();
		EXPECT_EQ(work_.File("bin/pkexec") + "\n" + dir + "WendroClientGUI\n" + m.mode + "\n",
			ReadFileText(work_.File("pkexec.args")));
		// Escape is the window's Abort, Exit or Cancel.
		x_.Run({"xdotool", "windowfocus", "--sync", windows.front(), "key", "Escape"});
		ChildExit exit;
		ASSERT_TRUE(program.WaitForExit(kWaitMs, &exit)) << program.Output();
		EXPECT_EQ(kModeExitCode, exit.code);
		EXPECT_TRUE(x_.WaitForWindows("^Wendro$", 100).empty()) << program.Output();
		EXPECT_EQ(1u, backend.CountRequests(m.firstRequest)) << program.Output();
	}
	// The setup's Cancel sent the recorded choices with the configuration password.
	const std::vector<std::string> sent = backend.RequestTexts();
	ASSERT_FALSE(sent.empty());
	EXPECT_NE(std::string::npos, sent.back().find("#pw=change")) << sent.back();
	EXPECT_NE(std::string::npos, ReadFileText(dir + "setup_wizard.cfg").find("FileBackupChoice=AllWithoutSystem\n"))
		<< ReadFileText(dir + "setup_wizard.cfg");
	EXPECT_EQ("", ReadFileText(work_.File("setup_wizard.cfg")));
}

TEST_F(TrayProgramTest, EndedWindowProcessesAreReapedAtOnce)
{
	::unlink(work_.File("pw_change.txt").c_str());
	std::unique_ptr<BackendDouble> backendProcess = StartBackend(Rule("always", "STATUS", kIdleStatus) + "\n" +
		Rule("always", "STATUS DETAIL", "{\"capability_bits\":0}"));
	ASSERT_TRUE(backendProcess);
	BackendDouble& backend = *backendProcess;
	ChildProcess& program = Start({});
	ASSERT_TRUE(WaitUntil([&] { return backend.CountRequests("STATUS#") >= 1; }, kWaitMs));

	// An elevated start (the configuration password cannot be read):
	// pkexec's stand-in ends at once.
	ChooseFromMenu({"Down", "Down", "Down", "Down", "Down", "Down", "Return"});  // Add/Remove backup paths
	ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(work_.File("pkexec.args")).empty(); }, kWaitMs));
	EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(program.pid()).empty(); }, kWaitMs)) << ZombiesOf(program.pid()) << " zombies";

	// A plain start (now the configuration password can be read): the real
	// settings window, its process ended from outside.
	WriteFileText(work_.File("pw_change.txt"), "change");
	ChooseFromMenu({"Down", "Down", "Down", "Down", "Down", "Return"});
	ASSERT_FALSE(x_.WaitForWindows("^Settings$", kWaitMs).empty()) << program.Output();
	std::vector<std::pair<pid_t, char>> children = ChildrenOf(program.pid());
	ASSERT_EQ(1u, children.size());
	::kill(children.front().first, SIGTERM);
	EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(program.pid()).empty(); }, kWaitMs)) << ZombiesOf(program.pid()) << " zombies";
	ChildExit exit;
	EXPECT_FALSE(program.WaitForExit(100, &exit)) << program.Output();
}
