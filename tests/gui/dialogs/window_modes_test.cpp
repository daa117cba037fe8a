// The modes "settings" and "paths" of WendroClientGUI as real processes on a
// private X display against the backend double, driven with xdotool: each
// window opens, its buttons send what they must, and closing it ends the
// process (exit code -1 of the argument modes). The keyboard after a message
// box is tried on a desktop of its own, where openbox gives the focus to
// windows as a user's desktop does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_session.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	std::string Rule(const std::string& command, const std::string& steps)
	{
		return "once\t" + BackendDouble::Escape(command) + "\t" + steps;
	}
	std::string Reply(const std::string& body) { return "reply:" + BackendDouble::Escape(body); }
	const std::string kAnswerOk = "always\t*\t" + Reply("OK");

	XSession& Session()
	{
		static XSession session;
		return session;
	}

	XSession& DesktopSession()
	{
		static XSession session;
		static const bool managed = session.Ready() && session.StartWindowManager();
		(void)managed;
		return session;
	}
}

class WindowModes : public ::testing::Test
{
protected:
	explicit WindowModes(XSession& x = Session()) : x_(x) {}

	void SetUp() override
	{
		ASSERT_TRUE(x_.Ready()) << x_.Error();
		ASSERT_TRUE(CopyFileTo(WENDRO_CLIENT_GUI, folder_.File("WendroClientGUI")));
		ASSERT_TRUE(CopyFileTo(std::string(WENDRO_SOURCE_DIR) + "/resources/icons/backup-ok.ico", folder_.File("backup-ok.ico")));
		ASSERT_TRUE(WriteFileText(folder_.File("pw.txt"), "S"));
		ASSERT_TRUE(WriteFileText(folder_.File("pw_change.txt"), "C"));
	}

	void WriteSettingsFile(const std::string& text)
	{
		ASSERT_EQ(0, system(("mkdir -p '" + folder_.File("wendro/data") + "'").c_str()));
		ASSERT_TRUE(WriteFileText(folder_.File("wendro/data/settings.cfg"), text));
	}

	void Start(const std::string& mode)
	{
		ChildOptions o;
		o.program = folder_.File("WendroClientGUI");
		o.argv = {"WendroClientGUI", mode};
		o.setEnv = x_.Environment();
		o.outputFile = folder_.File("gui.log");
		ASSERT_TRUE(program_.Start(o));
	}

	// Whether the toolkit has painted the window: before its first frame X
	// shows only its background or the root's two-colour weave through it;
	// the toolkit paints a whole frame at once, its text shaded in many
	// colours, and lays its widgets out before it paints them.
	bool Drawn(const std::string& id)
	{
		int code = -1;
		const std::string colours = x_.Run({"import", "-window", id, "-format", "%k", "info:"}, 10000, &code);
		return code == 0 && std::atoi(colours.c_str()) > 2;
	}

	// The visible window named exactly title, once the toolkit has drawn it
	// (so a click lands on its widgets), and its geometry; "" when none shows
	// within the hang bound.
	std::string WaitForWindow(const std::string& title, XSession::Rect* rect)
	{
		std::string id;
		const bool shown = test_support::WaitUntil([&] {
			const std::string found =
				x_.Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 2000);
			id = found.substr(0, found.find('\n'));
			return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos && Drawn(id)
				&& x_.WindowGeometry(id, rect);
		});
		return shown ? id : "";
	}

	// Clicks at x, y inside the window (xdotool; no window manager needed). No
	// --sync: it waits forever when the pointer is already there.
	void ClickAt(const std::string& id, int x, int y)
	{
		int code = -1;
		x_.Run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"},
			5000, &code);
		EXPECT_EQ(0, code);
	}

	void ExpectModeEnded()
	{
		ChildExit exit;
		ASSERT_TRUE(program_.WaitForExit(10000, &exit)) << program_.Output();
		EXPECT_TRUE(exit.exited);
		EXPECT_EQ(255, exit.code);  // the modes end through the toolkit's exit request (-1)
	}

	XSession& x_;
	TempFolder folder_;
	ChildProcess program_;
};

// Buttons have the toolkit's default width (about 85 px under the default GTK
// theme); the clicks aim at their middles from the window's edges.

TEST_F(WindowModes, SettingsAbortSendsNothing)
{
	BackendDouble backend(Rule("STATUS DETAIL", Reply("{\"capability_bits\":0}")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	Start("settings");
	XSession::Rect r;
	const std::string id = WaitForWindow("Settings", &r);
	ASSERT_FALSE(id.empty()) << program_.Output();
	ClickAt(id, r.width - 45, r.height - 18);  // Abort, rightmost
	ExpectModeEnded();
	EXPECT_EQ(std::vector<std::string>{BackendDouble::Frame("STATUS DETAIL#pw=S")}, backend.Requests());
}

TEST_F(WindowModes, SettingsOkSendsTheSettings)
{
	BackendDouble backend(Rule("STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WriteSettingsFile("computername=box\nupdate_freq_incr=5400\nother=1\n");
	Start("settings");
	XSession::Rect r;
	const std::string id = WaitForWindow("Settings", &r);
	ASSERT_FALSE(id.empty()) << program_.Output();
	ClickAt(id, r.width - 140, r.height - 18);  // Ok, left of Abort
	ExpectModeEnded();
	const std::vector<std::string> requests = backend.Requests();
	ASSERT_EQ(2u, requests.size());
	const std::string& update = requests[1];
	EXPECT_NE(std::string::npos, update.find("UPDATE SETTINGS backup_window=1-7/0-24\n"));
	EXPECT_NE(std::string::npos, update.find("\ncomputername=box\n"));
	EXPECT_NE(std::string::npos, update.find("\nupdate_freq_incr=5400\nother=1\n#pw=C"));
}

// The refusal is a real message box beside the window, which stays: Return
// dismisses the box, the next Ok is taken and the mode ends.
TEST_F(WindowModes, SettingsOkRefusedShowsABoxAndKeepsTheWindow)
{
	BackendDouble backend(Rule("STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\nonce\t*\t" + Reply("ERROR") +
		"\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	Start("settings");
	XSession::Rect r;
	const std::string id = WaitForWindow("Settings", &r);
	ASSERT_FALSE(id.empty()) << program_.Output();
	ClickAt(id, r.width - 140, r.height - 18);  // Ok
	XSession::Rect boxRect;
	const std::string box = WaitForWindow("Wendro", &boxRect);
	ASSERT_FALSE(box.empty()) << program_.Output();
	XSession::Rect still;
	EXPECT_EQ(id, WaitForWindow("Settings", &still));
	Session().Run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
	for (int i = 0; i < 50 && !Session().Run({"xdotool", "search", "--onlyvisible", "--name", "^Wendro$"}).empty(); ++i)
		usleep(100 * 1000);
	ClickAt(id, r.width - 140, r.height - 18);
	ExpectModeEnded();
	EXPECT_EQ(2u, backend.CountRequests("UPDATE SETTINGS "));
}

TEST_F(WindowModes, PathsSelectionThenOkSendsTheList)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data\n2\nE:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	Start("paths");
	XSession::Rect r;
	const std::string id = WaitForWindow("Add/Remove backup paths", &r);
	ASSERT_FALSE(id.empty()) << program_.Output();
	ClickAt(id, 100, 40);              // the second row
	ClickAt(id, 57, r.height - 23);    // Ok, leftmost
	ExpectModeEnded();
	const std::vector<std::string> expected = {BackendDouble::Frame("1GET BACKUP DIRS#pw=C"),
		BackendDouble::Frame("SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=data&dir_1=E:\\data&dir_1_name=data_0")};
	EXPECT_EQ(expected, backend.Requests());
}

TEST_F(WindowModes, PathsOkWithoutChangeSendsNothing)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data\n2\nE:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	Start("paths");
	XSession::Rect r;
	const std::string id = WaitForWindow("Add/Remove backup paths", &r);
	ASSERT_FALSE(id.empty()) << program_.Output();
	ClickAt(id, 57, r.height - 23);
	ExpectModeEnded();
	EXPECT_EQ(std::vector<std::string>{BackendDouble::Frame("1GET BACKUP DIRS#pw=C")}, backend.Requests());
}

TEST_F(WindowModes, PathsFailedLoadShowsTheErrorBoxAndEnds)
{
	BackendDouble backend("once\t1GET%20BACKUP%20DIRS\tclose");
	ASSERT_TRUE(backend.Running());
	Start("paths");
	XSession::Rect r;
	const std::string box = WaitForWindow("Wendro", &r);
	ASSERT_FALSE(box.empty()) << program_.Output();
	Session().Run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
	ExpectModeEnded();
	EXPECT_EQ(1u, backend.Requests().size());
}

class SettingsModeOnADesktop : public WindowModes
{
protected:
	SettingsModeOnADesktop() : WindowModes(DesktopSession()) {}

	// Return on the visible box "Wendro"; true once it is gone.
	bool DismissBox()
	{
		XSession::Rect r;
		const std::string box = WaitForWindow("Wendro", &r);
		if (box.empty())
			return false;
		x_.Run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
		for (int i = 0; i < 100; ++i)
		{
			if (x_.Run({"xdotool", "search", "--onlyvisible", "--name", "^Wendro$"}).empty())
				return true;
			usleep(100 * 1000);
		}
		return false;
	}
};

// Without a backend Ok (Return in the focused interval field) shows the box
// "could not be saved"; once Return has closed it, the keyboard is back in the
// field without a click: typing goes on there and Return saves it, or Escape
// aborts the window.
TEST_F(SettingsModeOnADesktop, KeysReachTheFieldAfterTheFailureBox)
{
	struct Case
	{
		const char* name;
		std::vector<std::vector<std::string>> keys;  // xdotool commands after the box
		size_t updatesSent;
		const char* sentInterval;  // "" when nothing is saved
	};
	const Case cases[] = {
		{"Escape", {{"key", "Escape"}}, 0, ""},
		{"typing then Return", {{"key", "End"}, {"type", "--delay", "20", "3"}, {"key", "Return"}}, 1,
			"\nupdate_freq_incr=442800\n"},  // 123 hours
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteSettingsFile("update_freq_incr=3600\n");  // shown as 1 hour
		Start("settings");
		XSession::Rect r;
		const std::string id = WaitForWindow("Settings", &r);
		ASSERT_FALSE(id.empty()) << program_.Output();
		// The window opens with the keyboard in its first field, the
		// incremental interval.
		x_.Run({"xdotool", "key", "End"});
		x_.Run({"xdotool", "type", "--delay", "20", "2"});
		x_.Run({"xdotool", "key", "Return"});
		ASSERT_TRUE(DismissBox()) << program_.Output();
		BackendDouble backend(kAnswerOk);
		ASSERT_TRUE(backend.Running());
		for (const std::vector<std::string>& command : c.keys)
		{
			std::vector<std::string> argv = {"xdotool"};
			argv.insert(argv.end(), command.begin(), command.end());
			x_.Run(argv);
		}
		ExpectModeEnded();
		EXPECT_EQ(c.updatesSent, backend.CountRequests("UPDATE SETTINGS "));
		if (c.updatesSent > 0)
		{
			const std::vector<std::string> texts = backend.RequestTexts();
			ASSERT_FALSE(texts.empty());
			EXPECT_NE(std::string::npos, texts.back().find(c.sentInterval)) << texts.back();
		}
		program_.Kill();
	}
}
