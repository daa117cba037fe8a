// The setup wizard as a real process on a private X desktop, against the
// backend double, on the made-up machine of tests/platform/setup_machine_fixture.h
// (counted volumes C, E on USB, F; no registry list). The driver runs the
// wizard as the mode "setupWizard" does and reports where its widgets are and
// what they show; the test clicks and types with xdotool. The tray program's
// own modes "setupWizard" and "setupDefault" run too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_paths.h"
#include "tests/gui/dialogs/setup_expected.h"
#include "tests/platform/setup_machine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_session.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	const int kWaitMs = 20000;
	// An exit through the toolkit's exit request before any event loop runs.
	const int kModeExitCode = 255;


	// The settings text as it travels: "#" -> "$r", "$" -> "$$".
	std::string Escaped(const std::string& text)
	{
		std::string out;
		for (char c : text)
			out += c == '#' ? std::string("$r") : c == '$' ? std::string("$$") : std::string(1, c);
		return out;
	}

	class SetupWizardProcess : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(x_.Ready()) << x_.Error();
			savedCwd_ = platform::CurrentDirectory();
			ASSERT_TRUE(platform::SetCurrentDirectory(work_.path()));
			WriteFileText(work_.File("pw_change.txt"), "C");
			::mkdir(work_.File("home").c_str(), 0755);
			allExclusions_ =
				kFixedExclusions + ";" + kSystemExclusions + ";" + machine_.Root() + "/folders/usr;" + machine_.Root() + "/folders/opt";
		}
		void TearDown() override
		{
			if (child_)
				child_->Kill();
			if (!savedCwd_.empty())
				platform::SetCurrentDirectory(savedCwd_);
		}

		ChildProcess& Start(const std::string& program, const std::vector<std::string>& args,
			const std::string& lang = "C.UTF-8")
		{
			ChildOptions o;
			o.program = program;
			o.argv = {program};
			o.argv.insert(o.argv.end(), args.begin(), args.end());
			o.setEnv = x_.Environment();
			const auto machineEnv = machine_.Environment();
			o.setEnv.insert(o.setEnv.end(), machineEnv.begin(), machineEnv.end());
			o.setEnv.push_back({"HOME", work_.File("home")});
			o.setEnv.push_back({"LANG", lang});
			o.unsetEnv = {"LC_ALL", "LC_MESSAGES", "LANGUAGE"};
			o.outputFile = work_.File("out" + std::to_string(++runs_) + ".txt");
			child_ = std::make_unique<ChildProcess>();
			EXPECT_TRUE(child_->Start(o));
			return *child_;
		}
		// Waits for the child's end; its output.
		std::string Finish(ChildExit* exit)
		{
			if (!child_->WaitForExit(kWaitMs, exit))
				ADD_FAILURE() << "did not end: " << child_->Output();
			return child_->Output();
		}
		// The real program's "setupWizard" mode: key pressed in its wizard, then
		// its output once it has ended.
		std::string RunWizardModeAndPress(const char* key, ChildExit* exit)
		{
			Start(WENDRO_TRAY_PROGRAM, {"setupWizard"});
			const std::vector<std::string> windows = x_.WaitForWindows("Select files and volumes to backup", kWaitMs);
			if (windows.empty())
			{
				ADD_FAILURE() << "no wizard: " << child_->Output();
				child_->Kill();
				return child_->Output();
			}
			x_.Run({"xdotool", "windowfocus", "--sync", windows.front()});
			x_.Run({"xdotool", "key", key});
			return Finish(exit);
		}
		// Starts the driver and waits for the wizard's widgets.
		bool StartWizard()
		{
			Start(WENDRO_SETUP_WIZARD_DRIVER, {WENDRO_TRAY_PROGRAM_DIR});
			return child_->WaitForOutput("widget cancel ", kWaitMs) && child_->WaitForOutput("state ", kWaitMs);
		}
		// The same under the window manager, which moves the wizard after it shows:
		// waits until it is visible and the driver's widget points stay the same
		// for half a second.
		bool StartWizardOnDesktop()
		{
			if (!StartWizard() || VisibleWindows("Select files and volumes to backup", true, kWaitMs).empty())
				return false;
			auto reports = [this] {
				const std::string out = child_->Output();
				size_t count = 0;
				for (size_t at = out.find("widget cancel "); at != std::string::npos; at = out.find("widget cancel ", at + 1))
					++count;
				return count;
			};
			size_t seen = reports();
			for (int stable = 0, waited = 0; stable < 500; waited += 100)
			{
				if (waited >= kWaitMs)
					return false;
				usleep(100 * 1000);
				const size_t now = reports();
				stable = now == seen ? stable + 100 : 0;
				seen = now;
			}
			return true;
		}
		bool WaitFor(const std::string& text) { return child_->WaitForOutput(text, kWaitMs); }

		// A real click on a widget the driver reported.
		void Click(const std::string& widget)
		{
			std::istringstream lines(child_->Output());
			std::string line;
			std::string x, y;
			while (std::getline(lines, line))
			{
				std::istringstream fields(line);
				std::string word, name;
				if (fields >> word >> name && word == "widget" && name == widget)
					fields >> x >> y;
			}
			ASSERT_FALSE(x.empty()) << "no widget " << widget << ": " << child_->Output();
			// --sync waits for a motion, so never ask for the point the pointer is at.
			x_.Run({"xdotool", "mousemove", "0", "0"});
			x_.Run({"xdotool", "mousemove", "--sync", x, y});
			x_.Run({"xdotool", "click", "1"});
		}
		void TypeLetters(const std::string& text)
		{
			Click("letters");
			x_.Run({"xdotool", "key", "ctrl+a"});
			x_.Run({"xdotool", "type", "--delay", "20", text});
		}

		// The visible windows whose name matches the pattern, waiting up to timeoutMs
		// for at least one (wantSome) or for none (!wantSome).
		std::vector<std::string> VisibleWindows(const std::string& pattern, bool wantSome, int timeoutMs)
		{
			std::vector<std::string> ids;
			for (int waited = 0;; waited += 100)
			{
				ids.clear();
				std::istringstream lines(x_.Run({"xdotool", "search", "--onlyvisible", "--name", pattern}));
				for (std::string line; std::getline(lines, line);)
					if (!line.empty())
						ids.push_back(line);
				if (ids.empty() != wantSome || waited >= timeoutMs)
					return ids;
				usleep(100 * 1000);
			}
		}
		// Waits for the message box the driver announced and dismisses it with
		// Return, as a user does; true once it has gone.
		bool DismissBox()
		{
			const std::vector<std::string> boxes = VisibleWindows("^Wendro$", true, kWaitMs);
			if (boxes.empty())
				return false;
			x_.Run({"xdotool", "windowfocus", "--sync", boxes.front(), "key", "Return"});
			return VisibleWindows("^Wendro$", false, kWaitMs).empty();
		}

		void SetRecord(const std::string& text) { WriteFileText(work_.File("setup_wizard.cfg"), text); }
		std::string Record() const { return ReadFileText(work_.File("setup_wizard.cfg")); }

		// The request texts received whose command begins with "UPDATE SETTINGS ".
		static std::vector<std::string> SettingsSent(const BackendDouble& backend)
		{
			std::vector<std::string> texts;
			for (const std::string& frame : backend.Requests())
			{
				const std::string text = frame.size() >= 4 ? frame.substr(4) : std::string();
				if (text.compare(0, 16, "UPDATE SETTINGS ") == 0)
					texts.push_back(text);
			}
			return texts;
		}
		static std::string Request(const std::string& settings) { return "UPDATE SETTINGS " + Escaped(settings) + "#pw=C"; }

		SetupMachine machine_;
		XSession x_;
		TempFolder work_;
		std::string savedCwd_;
		std::string allExclusions_;
		std::unique_ptr<ChildProcess> child_;
		int runs_ = 0;
	};

	TEST_F(SetupWizardProcess, PreselectsTheRecordedChoices)
	{
		static const struct {
			const char* record;
			const char* state;
		} cases[] = {
			{"", "state file=0 volume=0 letters=C;E;F enabled=0 back=0"},
			{"FileBackupChoice=UserFiles\nImageBackupChoice=Manual\nVolumeChoice=D;E",
				"state file=1 volume=2 letters=D;E enabled=1 back=0"},
			{"FileBackupChoice=Manual\nImageBackupChoice=AllNonUsb", "state file=2 volume=1 letters=C;E;F enabled=0 back=0"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.record);
			SetRecord(c.record);
			BackendDouble backend("always\t*\treply:OK");
			ASSERT_TRUE(backend.Running());
			ASSERT_TRUE(StartWizard()) << child_->Output();
			EXPECT_TRUE(WaitFor(std::string(c.state) + "\n")) << child_->Output();
			Click("cancel");
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
		}
	}

	TEST_F(SetupWizardProcess, BackOnTheOnlyPageIsDisabledAndAClickSendsNothing)
	{
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizard()) << child_->Output();
		ASSERT_TRUE(WaitFor("back=0\n")) << child_->Output();
		Click("back");
		// A second for the click to have an effect it must not have.
		ChildExit early;
		EXPECT_FALSE(child_->WaitForExit(1000, &early)) << child_->Output();
		EXPECT_EQ(child_->Output().find("wizard closed"), std::string::npos) << child_->Output();
		EXPECT_TRUE(backend.Requests().empty());
		EXPECT_EQ(Record(), "");
		const std::vector<std::string> windows = x_.WaitForWindows("Select files and volumes to backup", 1000);
		EXPECT_FALSE(windows.empty());
		Click("cancel");
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
		// Cancel still applies the default choices.
		EXPECT_EQ(SettingsSent(backend).size(), 1u);
	}

	TEST_F(SetupWizardProcess, VolumeButtonsSwitchTheLettersFieldAndFinishingRecordsOnlyTheChoice)
	{
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizard()) << child_->Output();
		Click("volume2");
		ASSERT_TRUE(WaitFor("state file=0 volume=2 letters=C;E;F enabled=1 back=0\n")) << child_->Output();
		TypeLetters("D;E");
		ASSERT_TRUE(WaitFor("state file=0 volume=2 letters=D;E enabled=1 back=0\n")) << child_->Output();
		Click("volume1");
		ASSERT_TRUE(WaitFor("state file=0 volume=1 letters=D;E enabled=0 back=0\n")) << child_->Output();
		Click("volume0");
		ASSERT_TRUE(WaitFor("state file=0 volume=0 letters=D;E enabled=0 back=0\n")) << child_->Output();
		Click("finish");
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
		// Applied once: closing the finished wizard applies nothing more.
		EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request(
			"default_dirs=" + kNtfsRoots + "\nexclude_files=" + allExclusions_ + "\nimage_letters=C")});
		EXPECT_EQ(Record(), "FileBackupChoice=AllWithoutSystem\nImageBackupChoice=System\ndefault_dirs=" + kNtfsRoots + "\n"
			"exclude_files=" + allExclusions_ + "\nimage_letters=C");
	}

	TEST_F(SetupWizardProcess, CancellingAppliesTheRecordedChoicesNotTheButtons)
	{
		SetRecord("FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E");
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizard()) << child_->Output();
		Click("file1");
		Click("volume0");
		ASSERT_TRUE(WaitFor("state file=1 volume=0 letters=D;E enabled=0 back=0\n")) << child_->Output();
		Click("cancel");
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
		EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request("exclude_files=" + kFixedExclusions + "\nimage_letters=D;E")});
		EXPECT_EQ(Record(), "FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E\nexclude_files=" + kFixedExclusions +
			"\nimage_letters=D;E");
	}

	TEST_F(SetupWizardProcess, ManualFileSetOpensThePathsWindowThenEnds)
	{
		// The first request (the settings) gets "OK", every later one the list.
		BackendDouble backend("once\t*\treply:OK\nalways\t*\treply:" + BackendDouble::Escape("1\ndocs|/srv/docs"));
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizard()) << child_->Output();
		Click("file2");
		ASSERT_TRUE(WaitFor("state file=2 volume=0")) << child_->Output();
		Click("finish");
		ASSERT_TRUE(WaitFor("widget abort ")) << child_->Output();
		EXPECT_NE(child_->Output().find("paths window: Add/Remove backup paths\n"), std::string::npos) << child_->Output();
		Click("abort");
		ChildExit exit;
		const std::string out = Finish(&exit);
		// The program ends when the paths window closes: the mode's own steps do not run.
		EXPECT_EQ(out.find("wizard closed"), std::string::npos) << out;
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;

		std::vector<std::string> texts;
		for (const std::string& frame : backend.Requests())
			texts.push_back(frame.substr(4));
		// Applied once (closing the finished wizard is no cancel), then the list fetched.
		ASSERT_EQ(texts.size(), 2u);
		EXPECT_EQ(texts[0], Request("exclude_files=" + kFixedExclusions + "\nimage_letters=C"));
		EXPECT_EQ(texts[1], "1GET BACKUP DIRS#pw=C");
		EXPECT_EQ(Record(), "FileBackupChoice=Manual\nImageBackupChoice=System\nexclude_files=" + kFixedExclusions + "\nimage_letters=C");
	}

	// Settings the backend did not take, under a window manager as a user has
	// it: "Finish" shows why in a box and keeps the wizard with the user's
	// choices and the old record; the next "Finish" that is taken writes the
	// record and ends as usual.
	TEST_F(SetupWizardProcess, FinishNotTakenShowsABoxKeepsTheWizardAndTheRecord)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		static const struct {
			const char* name;
			const char* script;  // nullptr: no backend until the retry
			const char* why;
		} cases[] = {
			{"refused", "once\t*\treply:ERROR\nalways\t*\treply:OK", "The backup server answered: \"ERROR\""},
			{"no backend", nullptr, "No connection to backup server."},
		};
		const std::string record = "FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E";
		const std::string sent = Request("default_dirs=/home\nexclude_files=" + kFixedExclusions +
			"\nimage_letters=C\ninclude_files=" + kUserFileInclusions);
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetRecord(record);
			std::unique_ptr<BackendDouble> backend;
			if (c.script)
			{
				backend = std::make_unique<BackendDouble>(c.script);
				ASSERT_TRUE(backend->Running());
			}
			ASSERT_TRUE(StartWizardOnDesktop()) << child_->Output();
			Click("file1");
			ASSERT_TRUE(WaitFor("state file=1 volume=2")) << child_->Output();
			Click("volume0");
			ASSERT_TRUE(WaitFor("state file=1 volume=0 letters=D;E enabled=0 back=0\n")) << child_->Output();
			Click("finish");
			ASSERT_TRUE(WaitFor(std::string("box The settings could not be saved.|") + c.why +
				"||Your choices are still in the wizard. Press Finish to try again.\n")) << child_->Output();
			ASSERT_TRUE(DismissBox()) << child_->Output();

			// The wizard is still up with the user's choices; nothing recorded.
			ChildExit early;
			EXPECT_FALSE(child_->WaitForExit(500, &early)) << child_->Output();
			EXPECT_FALSE(VisibleWindows("Select files and volumes to backup", true, kWaitMs).empty());
			EXPECT_EQ(child_->Output().find("paths window"), std::string::npos) << child_->Output();
			EXPECT_NE(child_->Output().find("Error saving settings\n"), std::string::npos) << child_->Output();
			EXPECT_EQ(Record(), record);
			if (backend)
			{
				EXPECT_EQ(SettingsSent(*backend), std::vector<std::string>{sent});
			}

			// Tried again with a backend that takes it.
			if (!backend)
			{
				backend = std::make_unique<BackendDouble>("always\t*\treply:OK");
				ASSERT_TRUE(backend->Running());
			}
			Click("finish");
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
			EXPECT_EQ(out.find("box ", out.find("Press Finish")), std::string::npos) << out;
			EXPECT_EQ(SettingsSent(*backend), std::vector<std::string>(c.script ? 2 : 1, sent));
			EXPECT_EQ(Record(), "FileBackupChoice=UserFiles\nImageBackupChoice=System\nVolumeChoice=D;E\ndefault_dirs=/home\n"
				"exclude_files=" + kFixedExclusions + "\nimage_letters=C\ninclude_files=" + kUserFileInclusions);
		}
	}

	// "Cancel" applies the recorded choices; when they are not taken it says so,
	// then closes, and the record stays for a later run.
	TEST_F(SetupWizardProcess, CancelNotTakenShowsABoxThenClosesAndKeepsTheRecord)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		const std::string record = "FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E";
		SetRecord(record);
		BackendDouble backend("always\t*\treply:ERROR");
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizardOnDesktop()) << child_->Output();
		Click("cancel");
		ASSERT_TRUE(WaitFor("box The settings could not be saved.|The backup server answered: \"ERROR\"||"
			"They will be sent again the next time the setup runs.\n")) << child_->Output();
		EXPECT_EQ(child_->Output().find("wizard closed"), std::string::npos) << child_->Output();
		ASSERT_TRUE(DismissBox()) << child_->Output();
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
		EXPECT_NE(out.find("Error saving settings\n"), std::string::npos) << out;
		EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request("exclude_files=" + kFixedExclusions + "\nimage_letters=D;E")});
		EXPECT_EQ(Record(), record);
	}

	// While a slow backend is asked, more clicks on Finish and Cancel do
	// nothing: the choices go out once, and the wizard finishes once.
	TEST_F(SetupWizardProcess, ClicksWhileFinishWaitsForTheBackendDoNothing)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		SetRecord("FileBackupChoice=Manual\nImageBackupChoice=System");
		BackendDouble backend("always\t*\tdelay:1500\treply:OK");
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizardOnDesktop()) << child_->Output();
		Click("file1");
		ASSERT_TRUE(WaitFor("state file=1 volume=0")) << child_->Output();
		Click("finish");
		// The backend has the choices and holds its answer: Finish waits.
		ASSERT_TRUE(test_support::WaitUntil([&] { return !SettingsSent(backend).empty(); }, kWaitMs)) << child_->Output();
		Click("finish");
		Click("cancel");
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
		EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
		EXPECT_EQ(SettingsSent(backend).size(), 1u) << out;
		EXPECT_NE(Record().find("FileBackupChoice=UserFiles\n"), std::string::npos) << Record();
	}

	// The users' files on this machine, as a user picks them with the manual
	// volume choice: letters that name no volume are refused as the settings
	// window refuses them, with nothing sent; then only Linux paths go out and
	// into the record.
	TEST_F(SetupWizardProcess, DocumentsChoiceSendsAndRecordsLinuxPathsOnly)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		ASSERT_TRUE(StartWizardOnDesktop()) << child_->Output();
		Click("file1");
		Click("volume2");
		ASSERT_TRUE(WaitFor("state file=1 volume=2")) << child_->Output();
		TypeLetters("Z:\\;C,D");
		ASSERT_TRUE(WaitFor("letters=Z:\\;C,D enabled=1")) << child_->Output();
		Click("finish");
		ASSERT_TRUE(WaitFor("box Z:\\ is not a volume\n")) << child_->Output();
		ASSERT_TRUE(DismissBox()) << child_->Output();
		ChildExit early;
		EXPECT_FALSE(child_->WaitForExit(500, &early)) << child_->Output();
		EXPECT_TRUE(backend.Requests().empty());
		EXPECT_EQ(Record(), "");

		TypeLetters("all");
		ASSERT_TRUE(WaitFor("letters=all enabled=1")) << child_->Output();
		Click("finish");
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
		const std::string settings =
			"default_dirs=/home\nexclude_files=" + kFixedExclusions + "\nimage_letters=all\ninclude_files=" + kUserFileInclusions;
		EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request(settings)});
		EXPECT_EQ(Record(), "FileBackupChoice=UserFiles\nImageBackupChoice=Manual\nVolumeChoice=all\n" + settings);
		for (const std::string& text : {SettingsSent(backend).front(), Record()})
		{
			EXPECT_EQ(text.find('\\'), std::string::npos) << text;
			EXPECT_EQ(text.find("C:"), std::string::npos) << text;
		}
	}

	// A Linux desktop (ext4 root, xfs, btrfs, ntfs3, vfat, a USB disk) with a
	// German user, an English one and one without user-dirs.dirs: what the
	// backend receives from "setupDefault" and from the wizard's Finish.
	TEST_F(SetupWizardProcess, LinuxDesktopSendsItsVolumesAndEachUsersFolders)
	{
		machine_.UseLinuxDisks();
		machine_.WritePasswd(false);  // the users are alice, bob and carol only
		machine_.WriteUserDirs("alice",
			"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
			"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
		machine_.WriteUserDirs("bob",
			"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
			"XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
		const std::string userFiles =
			"default_dirs=/home\nexclude_files=" + kFixedExclusions + "\nimage_letters=C;E;F;G\ninclude_files="
			"/home/:/Dokumente;/home/:/Documents;/home/:/Bilder;/home/:/Pictures;/home/:/Musik;/home/:/Music;"
			"/home/:/Videos;/home/:/Schreibtisch;/home/:/Desktop";
		{
			SCOPED_TRACE("setupDefault, nothing recorded: all files of every counted volume, the system volume");
			BackendDouble backend("always\t*\treply:OK");
			ASSERT_TRUE(backend.Running());
			Start(WENDRO_TRAY_PROGRAM, {"setupDefault"});
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
			EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request("default_dirs=/;/home;/srv;/mnt/windows;/media/me/STICK\n"
				"exclude_files=" + allExclusions_ + "\nimage_letters=C")}) << out;
		}
		{
			SCOPED_TRACE("setupDefault under German, users' files of the internal volumes");
			SetRecord("FileBackupChoice=UserFiles\nImageBackupChoice=AllNonUsb");
			BackendDouble backend("always\t*\treply:OK");
			ASSERT_TRUE(backend.Running());
			Start(WENDRO_TRAY_PROGRAM, {"setupDefault"}, "de_DE.UTF-8");
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
			EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request(userFiles)}) << out;
		}
		{
			SCOPED_TRACE("the wizard's Finish");
			SetRecord("");
			BackendDouble backend("always\t*\treply:OK");
			ASSERT_TRUE(backend.Running());
			ASSERT_TRUE(StartWizard()) << child_->Output();
			ASSERT_TRUE(WaitFor("state file=0 volume=0 letters=C;E;F;G;H ")) << child_->Output();
			Click("file1");
			Click("volume1");
			ASSERT_TRUE(WaitFor("state file=1 volume=1 ")) << child_->Output();
			Click("finish");
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
			EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request(userFiles)}) << out;
			EXPECT_EQ(Record(), "FileBackupChoice=UserFiles\nImageBackupChoice=AllNonUsb\n" + userFiles);
		}
	}

	// Finish with no backend: the box, closed with Return, hands the keyboard
	// back to the letters field, so typing goes on there without a click.
	TEST_F(SetupWizardProcess, KeysReachTheLettersAfterTheFailureBox)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		ASSERT_TRUE(StartWizardOnDesktop()) << child_->Output();
		Click("volume2");
		ASSERT_TRUE(WaitFor("volume=2")) << child_->Output();
		TypeLetters("all");  // taken by the letters' check, so the save is tried
		ASSERT_TRUE(WaitFor("letters=all enabled=1")) << child_->Output();
		Click("finish");
		ASSERT_TRUE(WaitFor("box The settings could not be saved.")) << child_->Output();
		ASSERT_TRUE(DismissBox()) << child_->Output();
		x_.Run({"xdotool", "key", "End"});
		x_.Run({"xdotool", "type", "--delay", "20", "D"});
		EXPECT_TRUE(WaitFor("letters=allD enabled=1")) << child_->Output();
		EXPECT_EQ(Record(), "");
	}

	// Finish refused by the backend with the letters field out of use: once
	// Return has closed the box, Escape, or the Cancel button's mnemonic, at
	// once is the wizard's Cancel, which sends the recorded choices and closes it.
	TEST_F(SetupWizardProcess, KeysAfterTheFailureBoxCancelTheWizard)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		for (const char* key : {"Escape", "alt+c"})
		{
			SCOPED_TRACE(key);
			BackendDouble backend("always\t*\treply:ERROR");
			ASSERT_TRUE(backend.Running());
			ASSERT_TRUE(StartWizardOnDesktop()) << child_->Output();
			Click("finish");
			ASSERT_TRUE(WaitFor("box The settings could not be saved.")) << child_->Output();
			ASSERT_TRUE(DismissBox()) << child_->Output();
			x_.Run({"xdotool", "key", key});
			// Cancel's own box: the recorded choices were not taken either.
			ASSERT_TRUE(WaitFor("They will be sent again the next time the setup runs.\n")) << child_->Output();
			ASSERT_TRUE(DismissBox()) << child_->Output();
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_NE(out.find("wizard closed"), std::string::npos) << out;
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
			EXPECT_EQ(SettingsSent(backend).size(), 2u);
			EXPECT_EQ(Record(), "");
		}
	}

	// The window-less mode only writes the failure to standard error.
	TEST_F(SetupWizardProcess, SetupDefaultWithoutBackendKeepsTheRecord)
	{
		ASSERT_TRUE(x_.StartWindowManager()) << x_.Error();
		const std::string record = "FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E";
		SetRecord(record);
		Start(WENDRO_TRAY_PROGRAM, {"setupDefault"});
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
		EXPECT_NE(out.find("Error saving settings\n"), std::string::npos) << out;
		EXPECT_EQ(Record(), record);
		EXPECT_TRUE(x_.Run({"xdotool", "search", "--name", "^Wendro$"}).empty());
	}

	TEST_F(SetupWizardProcess, TrayProgramModesRunTheSetup)
	{
		SetRecord("FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E");
		{
			BackendDouble backend("always\t*\treply:OK");
			ASSERT_TRUE(backend.Running());
			Start(WENDRO_TRAY_PROGRAM, {"setupDefault"});
			ChildExit exit;
			const std::string out = Finish(&exit);
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
			EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request("exclude_files=" + kFixedExclusions + "\nimage_letters=D;E")});
		}
		{
			// The mode's wizard, cancelled with the Escape key: the recorded choices.
			SetRecord("FileBackupChoice=UserFiles\nImageBackupChoice=AllNonUsb");
			BackendDouble backend("always\t*\treply:OK");
			ASSERT_TRUE(backend.Running());
			ChildExit exit;
			const std::string out = RunWizardModeAndPress("Escape", &exit);
			EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
			EXPECT_EQ(SettingsSent(backend), std::vector<std::string>{Request(
				"default_dirs=/home\nexclude_files=" + kFixedExclusions + "\nimage_letters=C;F\ninclude_files=" +
				kUserFileInclusions)});
		}
	}

	TEST_F(SetupWizardProcess, OutputSpeaksOfThisMachineNotOfWindowsDrives)
	{
		// File choice 0 walks the volumes a second time, which names what it leaves out.
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		ChildExit exit;
		const std::string out = RunWizardModeAndPress("Return", &exit);
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
		EXPECT_EQ(SettingsSent(backend).size(), 1u);
		for (const char* word : {":\\", "NTFS", "ntfs", "Device ", "registry key", "Reg"})
			EXPECT_EQ(out.find(word), std::string::npos) << word << " in: " << out;
		EXPECT_NE(out.find("Leaving out the volume at /data: its file system is vfat\n"), std::string::npos) << out;
		EXPECT_NE(out.find("No list of files not to back up: cannot open the folder " + machine_.Root() +
			"/registry/SYSTEM/CurrentControlSet/Control/BackupRestore/FilesNotToBackup\n"), std::string::npos) << out;
		// An English start under LANG=C.UTF-8 is no error.
		EXPECT_EQ(out.find("Selected language is wrong!"), std::string::npos) << out;
	}

	TEST_F(SetupWizardProcess, GermanCatalogueNamesTheWizard)
	{
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		Start(WENDRO_TRAY_PROGRAM, {"setupWizard"}, "de_DE.UTF-8");
		const std::vector<std::string> windows =
			x_.WaitForWindows("Zu sichernde Dateien und Laufwerke ausw\xC3\xA4hlen", kWaitMs);
		ASSERT_FALSE(windows.empty()) << child_->Output();
		x_.Run({"xdotool", "windowfocus", "--sync", windows.front()});
		x_.Run({"xdotool", "key", "Escape"});
		ChildExit exit;
		const std::string out = Finish(&exit);
		EXPECT_TRUE(exit.exited && exit.code == kModeExitCode) << out;
	}
}
