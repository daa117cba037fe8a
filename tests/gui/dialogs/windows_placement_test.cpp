// Where the windows come up on a desktop: WendroClientGUI as real processes on
// a private X display with openbox as window manager, against the backend
// double. Each window is the first its process shows, as in the modes, so the
// toolkit does not yet know the size of the window manager's frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"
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

	void TearDown() override
	{
		program_.reset();
		if (!savedCwd_.empty())
			platform::SetCurrentDirectory(savedCwd_);
	}

	TempFolder folder_;
	std::string savedCwd_;
	std::unique_ptr<ChildProcess> program_;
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
	BackendDouble backend("always\tSTATUS DETAIL\t" + Reply("{\"capability_bits\":0}") + "\n" +
		"always\t1GET%20BACKUP%20DIRS\t" + Reply("1\nD:\\data") + "\n" +
		"always\tGET%20LOGPOINTS\t" + Reply("1-Backup of today\n") + "\n" +
		"always\t*\t" + Reply("OK"));
	ASSERT_TRUE(backend.Running());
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
	BackendDouble backend(std::string("always\tSTATUS%20DETAIL\t") + Reply(kStatusDetails) + "\n" +
		"always\tSTATUS\t" + Reply("Yesterday 10:00##0#NP#capa=0&has_server=true") + "\n" + "always\t*\t" + Reply("OK"));
	ASSERT_TRUE(backend.Running());
	ASSERT_TRUE(platform::SetCurrentDirectory(folder_.path()));
	Start({});
	const std::vector<std::string> icons = Session().WaitForTrayIcons(1, kWaitMs);
	XSession::Rect icon;
	ASSERT_FALSE(icons.empty());
	ASSERT_TRUE(Session().WindowGeometry(icons.front(), &icon));
	Pause(300);
	Session().Run({"xdotool", "mousemove", std::to_string(icon.x + icon.width / 2), std::to_string(icon.y + icon.height / 2),
		"click", "1"});
	ExpectCentred("Status");
}
