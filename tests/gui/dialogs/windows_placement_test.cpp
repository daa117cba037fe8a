// Where and how often the windows come up on a desktop: WendroClientGUI as real
// processes on a private X display with openbox as window manager, against the
// backend double. Each mode's window is the first its process shows, so the
// toolkit does not yet know the size of the window manager's frames; the tray
// process opens its status and information windows from the icon and the menu
// as a user does, once of each kind however often they are asked for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"
#include "tests/support/loopback.h"
#include "tests/support/sanitizers.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	// The private display's screen (tests/support/x_session.cpp).
	const int kScreenWidth = 1024;
	const int kScreenHeight = 768;
	// How far a window's centre may lie from the screen's: halving odd sizes.
	const int kCentreTolerance = 3;
	const int kWaitMs = 10000;

	std::string Reply(const std::string& body) { return "reply:" + BackendDouble::Escape(body); }

	const char* const kStatusDetails =
		"{\"last_backup_time\":\"\",\"percent_done\":0,\"currently_running\":\"\",\"servers\":[],"
		"\"time_since_last_lan_connection\":0,\"internet_connected\":true,\"internet_status\":\"connected\","
		"\"eta_ms\":0,\"capability_bits\":0}";

	XSession& Session()
	{
		static XSession session;
		static const bool managed = session.Ready() && session.StartWindowManager();
		(void)managed;
		return session;
	}

	void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

	using nettest::WaitUntil;

	// The window ids in xdotool's output; it also reports there the X errors
	// of windows that went away while it searched.
	std::vector<std::string> Ids(const std::string& text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < text.size())
		{
			const size_t end = text.find('\n', start);
			const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
			if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
				lines.push_back(line);
			if (end == std::string::npos)
				break;
			start = end + 1;
		}
		return lines;
	}

	// AddressSanitizer holds freed memory back for a while, so a program built
	// with it grows whatever it frees.
	const bool kFreedMemoryIsKept = kAddressSanitizer;

	// Resident memory of a process in KiB (VmRSS); -1 when it cannot be read.
	long ResidentKib(pid_t pid)
	{
		std::ifstream status("/proc/" + std::to_string(pid) + "/status");
		std::string line;
		while (std::getline(status, line))
			if (line.compare(0, 6, "VmRSS:") == 0)
				return std::atol(line.c_str() + 6);
		return -1;
	}

	// The tray's menu with capability mask 0 and no server address: four
	// backup items, Settings, Add/Remove backup paths, Logs, Infos, Status, Exit.
	const int kDownsToInfos = 8;

	// What the tray program needs for its menu and windows.
	std::string TrayBackendScript()
	{
		return std::string("always\tSTATUS%20DETAIL\t") + Reply(kStatusDetails) + "\n" +
			"always\tSTATUS\t" + Reply("Yesterday 10:00##0#NP#capa=0&has_server=true") + "\n" +
			"always\t*\t" + Reply("OK");
	}
}

class WindowPlacement : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(Session().Ready()) << Session().Error();
		savedCwd_ = platform::CurrentDirectory();
		ASSERT_TRUE(WriteFileText(folder_.File("pw.txt"), "S"));
		ASSERT_TRUE(WriteFileText(folder_.File("pw_change.txt"), "C"));
	}

	// The program in a working folder of its own (the password files, the
	// setup record); it finds its icons in the build's program directory.
	ChildProcess& Start(const std::vector<std::string>& args)
	{
		ChildOptions o;
		o.program = WENDRO_CLIENT_GUI;
		o.argv = {WENDRO_CLIENT_GUI};
		o.argv.insert(o.argv.end(), args.begin(), args.end());
		o.setEnv = Session().Environment();
		o.setEnv.push_back({"HOME", folder_.path()});
		o.outputFile = folder_.File("gui.log");
		program_ = std::make_unique<ChildProcess>();
		EXPECT_TRUE(program_->Start(o));
		return *program_;
	}

	// Where the window manager shows the window with this title, frame
	// included, once it has stayed put for a while.
	bool FramedPlace(const std::string& title, XSession::Rect* rect)
	{
		XSession::Rect last;
		int same = 0;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
		while (std::chrono::steady_clock::now() < deadline)
		{
			Pause(50);
			const std::string found = Session().Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
			const std::string id = found.substr(0, found.find('\n'));
			if (id.empty() || !Session().FramedGeometry(id, rect))
				continue;
			const bool unchanged = rect->x == last.x && rect->y == last.y && rect->width == last.width &&
				rect->height == last.height;
			same = unchanged ? same + 1 : 0;
			last = *rect;
			if (same >= 4)
				return true;
		}
		return false;
	}

	void ExpectCentred(const std::string& title)
	{
		XSession::Rect r;
		ASSERT_TRUE(FramedPlace(title, &r)) << "no window \"" << title << "\": " << program_->Output();
		const std::string where = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
			"x" + std::to_string(r.height);
		EXPECT_NEAR(kScreenWidth / 2, r.x + r.width / 2, kCentreTolerance) << title << " at " << where << "\n" << program_->Output();
		EXPECT_NEAR(kScreenHeight / 2, r.y + r.height / 2, kCentreTolerance) << title << " at " << where << "\n" << program_->Output();
	}

	// The double on the fixed port, which suites of other test runs on this
	// machine may hold for a while: waits for it rather than fail.
	bool StartBackend(const std::string& script)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		for (;;)
		{
			backend_ = std::make_unique<BackendDouble>(script);
			if (backend_->Running())
				return true;
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			Pause(500);
		}
	}

	// The tray program, waiting until its icon is docked.
	bool StartTray()
	{
		if (!platform::SetCurrentDirectory(folder_.path()))
			return false;
		Start({});
		const std::vector<std::string> icons = Session().WaitForTrayIcons(1, kWaitMs);
		if (icons.empty() || !Session().WindowGeometry(icons.front(), &icon_))
			return false;
		Pause(300);
		return true;
	}

	// A click on the tray icon with the given mouse button.
	void ClickIcon(int button)
	{
		Session().Run({"xdotool", "mousemove", std::to_string(icon_.x + icon_.width / 2),
			std::to_string(icon_.y + icon_.height / 2), "click", std::to_string(button)});
	}

	// Opens the tray menu with a right click and picks the item `downs` rows down.
	void ChooseFromMenu(int downs)
	{
		auto shown = [this] {
			return Ids(Session().Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program_->pid())}));
		};
		const std::vector<std::string> before = shown();
		ClickIcon(3);
		// The menu is a window of its own; it takes the keyboard once it is mapped.
		WaitUntil([&] {
			for (const std::string& id : shown())
				if (std::find(before.begin(), before.end(), id) == before.end())
					return true;
			return false;
		}, kWaitMs);
		Pause(150);
		std::vector<std::string> keys = {"xdotool", "key", "--delay", "20"};
		keys.insert(keys.end(), static_cast<size_t>(downs), "Down");
		keys.push_back("Return");
		Session().Run(keys);
	}

	// The program's X windows with this exact title, shown or not.
	std::vector<std::string> Windows(const std::string& title, bool onlyVisible = false)
	{
		std::vector<std::string> argv = {"xdotool", "search", "--all", "--pid", std::to_string(program_->pid())};
		if (onlyVisible)
			argv.push_back("--onlyvisible");
		argv.insert(argv.end(), {"--name", "^" + title + "$"});
		return Ids(Session().Run(argv));
	}

	// The same, waiting (bounded) until there is at least one.
	std::vector<std::string> WaitForWindows(const std::string& title)
	{
		std::vector<std::string> found;
		WaitUntil([&] { return !(found = Windows(title)).empty(); }, kWaitMs);
		return found;
	}

	// The window the window manager has made active ("" when none).
	std::string ActiveWindow()
	{
		const std::vector<std::string> ids = Ids(Session().Run({"xdotool", "getactivewindow"}));
		return ids.empty() ? std::string() : ids.front();
	}

	void TearDown() override
	{
		program_.reset();
		backend_.reset();
		if (!savedCwd_.empty())
			platform::SetCurrentDirectory(savedCwd_);
	}

	TempFolder folder_;
	std::string savedCwd_;
	std::unique_ptr<ChildProcess> program_;
	XSession::Rect icon_;
	std::unique_ptr<BackendDouble> backend_;
};

// The information window is left out: its layout alone is not centred, so
// the window manager places it.
TEST_F(WindowPlacement, EveryModesWindowOpensCentred)
{
	struct Case
	{
		const char* mode;
		const char* title;
	};
	const Case cases[] = {
		{"settings", "Settings"},
		{"paths", "Add/Remove backup paths"},
		{"logs", "Logs"},
		{"setupWizard", "Select files and volumes to backup"},
	};
	ASSERT_TRUE(StartBackend("always\tSTATUS DETAIL\t" + Reply("{\"capability_bits\":0}") + "\n" +
		"always\t1GET%20BACKUP%20DIRS\t" + Reply("1\nD:\\data") + "\n" +
		"always\tGET%20LOGPOINTS\t" + Reply("1-Backup of today\n") + "\n" +
		"always\t*\t" + Reply("OK")));
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mode);
		ASSERT_TRUE(platform::SetCurrentDirectory(folder_.path()));
		Start({c.mode});
		ExpectCentred(c.title);
		program_->Kill();
	}
}

TEST_F(WindowPlacement, StatusWindowFromTheTrayOpensCentred)
{
	ASSERT_TRUE(StartBackend(TrayBackendScript()));
	ASSERT_TRUE(StartTray());
	ClickIcon(1);
	ExpectCentred("Status");
}

TEST_F(WindowPlacement, StatusWindowOpensCentredRightAfterAnInformationWindow)
{
	ASSERT_TRUE(StartBackend(TrayBackendScript()));
	ASSERT_TRUE(StartTray());
	ChooseFromMenu(kDownsToInfos);
	XSession::Rect info;
	ASSERT_TRUE(FramedPlace("Informations", &info)) << program_->Output();
	ClickIcon(1);
	ExpectCentred("Status");
}

// --- One window of each kind ---

TEST_F(WindowPlacement, InfosChosenAgainRaisesTheOpenInformationWindow)
{
	ASSERT_TRUE(StartBackend(TrayBackendScript()));
	ASSERT_TRUE(StartTray());
	ChooseFromMenu(kDownsToInfos);
	const std::vector<std::string> info = WaitForWindows("Informations");
	ASSERT_EQ(1u, info.size()) << program_->Output();
	ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == info.front(); }, kWaitMs));
	// A status window comes over it and takes the focus.
	ClickIcon(1);
	const std::vector<std::string> status = WaitForWindows("Status");
	ASSERT_EQ(1u, status.size());
	ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == status.front(); }, kWaitMs));

	ChooseFromMenu(kDownsToInfos);
	EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == info.front(); }, kWaitMs)) << "the information window is raised";
	Pause(300);
	EXPECT_EQ(info, Windows("Informations"));
	EXPECT_EQ(status, Windows("Status"));
}

// The menu starts these windows as processes of their own; a second start
// brings the open window forward instead of opening another beside it.
TEST_F(WindowPlacement, WindowItemsChosenAgainRaiseTheOpenWindowOfTheOtherProcess)
{
	ASSERT_TRUE(StartBackend(TrayBackendScript() + "\n" +
		"always\tGET%20LOGPOINTS\t" + Reply("1-Backup of today\n")));
	ASSERT_TRUE(StartTray());
	const struct
	{
		int downs;
		const char* title;
	} cases[] = {{5, "Settings"}, {7, "Logs"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.title);
		auto visible = [&c] {
			return Ids(Session().Run({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + c.title + "$"}));
		};
		ChooseFromMenu(c.downs);
		std::vector<std::string> first;
		ASSERT_TRUE(WaitUntil([&] { return !(first = visible()).empty(); }, kWaitMs)) << program_->Output();
		ASSERT_EQ(1u, first.size());
		ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == first.front(); }, kWaitMs));
		// A status window comes over it and takes the focus.
		ClickIcon(1);
		const std::vector<std::string> status = WaitForWindows("Status");
		ASSERT_EQ(1u, status.size());
		ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == status.front(); }, kWaitMs));

		ChooseFromMenu(c.downs);
		EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == first.front(); }, kWaitMs)) << "the open window is raised";
		Pause(1000);
		EXPECT_EQ(first, visible()) << "and no second one opened";

		// Done with it: its process ends as the user's close would end it.
		const std::string pid = Session().Run({"xdotool", "getwindowpid", first.front()});
		ASSERT_FALSE(Ids(pid).empty());
		Session().Run({"kill", Ids(pid).front()});
		EXPECT_TRUE(WaitUntil([&] { return visible().empty(); }, kWaitMs));
		Session().Run({"xdotool", "windowclose", status.front()});
		WaitUntil([&] { return Windows("Status", true).empty(); }, kWaitMs);
	}
}

TEST_F(WindowPlacement, IconClicksGiveOneStatusWindow)
{
	// The first window's first refresh waits for the backend, with the event
	// loop running: a second click comes in the middle of it.
	ASSERT_TRUE(StartBackend("once\tSTATUS%20DETAIL\tdelay:1500\t" + Reply(kStatusDetails) + "\n" + TrayBackendScript()));
	ASSERT_TRUE(StartTray());
	ClickIcon(1);
	ASSERT_TRUE(WaitUntil([&] { return backend_->CountRequests("STATUS DETAIL") == 1; }, kWaitMs));
	ClickIcon(1);
	const std::vector<std::string> status = WaitForWindows("Status");
	ASSERT_EQ(1u, status.size()) << program_->Output();
	Pause(500);
	EXPECT_EQ(status, Windows("Status"));
	// Clicked once more, and from the menu: the same window, raised.
	ClickIcon(1);
	Pause(500);
	EXPECT_EQ(status, Windows("Status"));
	EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == status.front(); }, kWaitMs));
	ChooseFromMenu(kDownsToInfos + 1);
	Pause(500);
	EXPECT_EQ(status, Windows("Status"));
}

TEST_F(WindowPlacement, ClosedInformationWindowsAreFreed)
{
	ASSERT_TRUE(StartBackend(TrayBackendScript()));
	ASSERT_TRUE(StartTray());
	const int kOpens = 30;
	const int kWarmUp = 5;  // fonts, pictures and caches the first windows load
	long afterWarmUp = -1;
	for (int i = 1; i <= kOpens; ++i)
	{
		SCOPED_TRACE("open " + std::to_string(i));
		ChooseFromMenu(kDownsToInfos);
		std::vector<std::string> shown;
		ASSERT_TRUE(WaitUntil([&] { shown = Windows("Informations", true); return !shown.empty(); }, kWaitMs))
			<< program_->Output();
		ASSERT_EQ(1u, shown.size());
		ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == shown.front(); }, kWaitMs));
		Session().Run({"xdotool", "key", "Escape"});
		ASSERT_TRUE(WaitUntil([&] { return Windows("Informations").empty(); }, kWaitMs))
			<< "a closed information window is destroyed";
		if (i == kWarmUp)
			afterWarmUp = ResidentKib(program_->pid());
	}
	const long atEnd = ResidentKib(program_->pid());
	ASSERT_GT(afterWarmUp, 0);
	std::cout << "resident: " << afterWarmUp << " KiB after " << kWarmUp << " opens, " << atEnd << " KiB after " << kOpens
		<< "\n";
	if (kFreedMemoryIsKept)
		return;
	// A window kept would cost some 300 KiB each: 25 of them 7 MiB.
	EXPECT_LT(atEnd - afterWarmUp, 2048);
}

TEST_F(WindowPlacement, InformationWindowHasTheIconOfTheOtherWindows)
{
	ASSERT_TRUE(StartBackend(TrayBackendScript()));
	ASSERT_TRUE(StartTray());
	// The title bar's picture as the window manager reads it; "" while there is none.
	auto icon = [](const std::string& window) {
		const std::string property = Session().Run({"xprop", "-id", window, "_NET_WM_ICON"});
		return property.find("_NET_WM_ICON(CARDINAL)") == 0 ? property : std::string();
	};
	ClickIcon(1);
	const std::vector<std::string> status = WaitForWindows("Status");
	ASSERT_EQ(1u, status.size()) << program_->Output();
	std::string statusIcon;
	ASSERT_TRUE(WaitUntil([&] { return !(statusIcon = icon(status.front())).empty(); }, kWaitMs));

	ChooseFromMenu(kDownsToInfos);
	const std::vector<std::string> info = WaitForWindows("Informations");
	ASSERT_EQ(1u, info.size()) << program_->Output();
	std::string infoIcon;
	EXPECT_TRUE(WaitUntil([&] { return (infoIcon = icon(info.front())) == statusIcon; }, kWaitMs))
		<< infoIcon.substr(0, 200) << "\nnot\n" << statusIcon.substr(0, 200);
}
