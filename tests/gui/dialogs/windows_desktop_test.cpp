// The windows as a user meets them on a desktop: a private X display with
// openbox as window manager, the windows built in this process against the
// backend double, and real X input from xdotool (mouse clicks and typed keys)
// while this process handles its events. What a field holds after typing is
// read from the widget, what reaches the backend from the double's record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/dialogs/config_path.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/logs.h"
#include "gui/dialogs/settings.h"
#include "gui/dialogs/status.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/tray_application.h"
#include "gui/wx_text.h"
#include "tests/gui/dialogs/toolkit_on_x.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	std::string Rule(const std::string& kind, const std::string& command, const std::string& steps)
	{
		return kind + "\t" + BackendDouble::Escape(command) + "\t" + steps;
	}
	std::string Reply(const std::string& body) { return "reply:" + BackendDouble::Escape(body); }
	const std::string kAnswerOk = Rule("always", "*", Reply("OK"));

	// Runs an X helper (xdotool) while this process goes on handling its
	// events, as a program does while its user clicks and types.
	void RunHandlingEvents(const std::vector<std::string>& argv)
	{
		ChildProcess child;
		ChildOptions o;
		o.program = XSession::FindProgram(argv[0]);
		o.argv = argv;
		o.setEnv = TestSession().Environment();
		TempFolder outputs;  // gone with the helper: the toolkit's exit runs no static destructor
		o.outputFile = outputs.File("helper.out");
		ASSERT_TRUE(child.Start(o)) << argv[0];
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		ChildExit exit;
		while (!child.WaitForExit(0, &exit))
		{
			ASSERT_LT(std::chrono::steady_clock::now(), deadline) << argv[0] << " did not end";
			PumpEvents(10);
		}
		EXPECT_TRUE(exit.exited && exit.code == 0) << argv[0] << ": " << child.Output();
		PumpEvents(50);
	}

	// Waits until the window is shown where the window manager put it: its
	// on-screen place no longer moves.
	void WaitUntilPlaced(wxWindow* window)
	{
		wxRect last;
		int same = 0;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (same < 3 && std::chrono::steady_clock::now() < deadline)
		{
			PumpEvents(50);
			const wxRect now = window->GetScreenRect();
			same = now == last && now.width > 0 && window->IsShownOnScreen() ? same + 1 : 0;
			last = now;
		}
	}

	// A left click in the middle of the widget, as the mouse gives it.
	void ClickOn(wxWindow* widget, int yOffset = -1)
	{
		WaitUntilPlaced(widget);
		const wxRect r = widget->GetScreenRect();
		const int y = yOffset < 0 ? r.y + r.height / 2 : r.y + yOffset;
		RunHandlingEvents({"xdotool", "mousemove", std::to_string(r.x + r.width / 2), std::to_string(y), "click", "1"});
	}

	// Clicks into the field, empties it with the keyboard and types text key by key.
	void TypeInto(wxTextCtrl* field, const std::string& text)
	{
		ClickOn(field);
		RunHandlingEvents({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
		RunHandlingEvents({"xdotool", "type", "--delay", "15", "--", text});
	}

	std::string Text(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

	// The window ids in xdotool's output; it also reports there the X errors
	// of windows that went away while it searched.
	std::vector<std::string> Ids(const std::string& text)
	{
		std::vector<std::string> ids;
		std::string line;
		for (size_t i = 0; i <= text.size(); ++i)
		{
			if (i < text.size() && text[i] != '\n')
			{
				line += text[i];
				continue;
			}
			if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
				ids.push_back(line);
			line.clear();
		}
		return ids;
	}

	// Presses a key (xdotool's name) in the window, made the active one first
	// as the window manager makes it when the user clicks its title bar.
	void PressKeyIn(wxTopLevelWindow* window, const std::string& key)
	{
		WaitUntilPlaced(window);
		const std::string title = window->GetTitle().utf8_string();
		const std::vector<std::string> found =
			Ids(TestSession().Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
		ASSERT_EQ(1u, found.size()) << title;
		const std::string& id = found.front();
		RunHandlingEvents({"xdotool", "windowactivate", "--sync", id});
		RunHandlingEvents({"xdotool", "key", key});
		PumpEvents(100);
	}

	// Waits (bounded) until the window is hidden or destroyed; true when it is.
	bool WaitUntilClosed(const wxWeakRef<wxTopLevelWindow>& window)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (window && window->IsShown())
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			PumpEvents(20);
		}
		return true;
	}

	// The double on its fixed port, which suites of other test runs on this
	// machine may hold for a while: waits for it rather than fail.
	std::unique_ptr<BackendDouble> StartBackend(const std::string& script)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		for (;;)
		{
			auto backend = std::make_unique<BackendDouble>(script);
			if (backend->Running() || std::chrono::steady_clock::now() >= deadline)
				return backend;
			PumpEvents(500);
		}
	}

	// Waits (bounded) until a drop-down list of this process is shown, or
	// none is: a drop-down is a window of its own beside the dialog's one.
	bool WaitForDropDown(bool shown)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		for (;;)
		{
			const bool several =
				Ids(TestSession().Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(::getpid())})).size() > 1;
			if (several == shown)
				return true;
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			PumpEvents(50);
		}
	}

	// Lets the toolkit free what was destroyed.
	void FreeDestroyed()
	{
		for (int i = 0; i < 3; ++i)
		{
			PumpEvents(20);
			wxTheApp->ProcessIdle();
		}
	}

	const std::string kStatusIdle = Reply(
		"{\"last_backup_time\":\"\",\"percent_done\":0,\"currently_running\":\"\",\"servers\":[],"
		"\"time_since_last_lan_connection\":0,\"internet_connected\":true,\"internet_status\":\"connected\","
		"\"eta_ms\":0,\"capability_bits\":0}");


}

class WindowsOnADesktop : public ::testing::Test
{
protected:
	void SetUp() override
	{
		BeginWindowTest(folder_);
	}
	void TearDown() override { EndWindowTest(); }

	TempFolder folder_;
};

// --- Typing filters ---

TEST_F(WindowsOnADesktop, SettingsFieldsTakeOnlyWhatTheirFiltersLetThrough)
{
	BackendDouble backend(Rule("once", "STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<Settings, 50> window(new Settings(platform::SystemClock()));
	ASSERT_EQ(3u, window->m_notebook->GetPageCount());

	window->m_notebook->SetSelection(1);  // "Client"
	TypeInto(window->m_computername, "my pc/a:b*?\"<x>|\\z");
	EXPECT_EQ("mypcabxz", Text(window->m_computername));
	TypeInto(window->m_local_speed, "5abc-1");
	EXPECT_EQ("51", Text(window->m_local_speed));  // "-" is no limit alone, never inside a number
	TypeInto(window->m_local_speed, "-5");
	EXPECT_EQ("-", Text(window->m_local_speed));
	TypeInto(window->m_local_speed, "5abc");
	EXPECT_EQ("5", Text(window->m_local_speed));

	window->m_notebook->SetSelection(2);  // "Internet"
	TypeInto(window->m_internet_speed, "12kbit");
	EXPECT_EQ("12", Text(window->m_internet_speed));
	TypeInto(window->m_internet_server_port, "55a41x");
	EXPECT_EQ("5541", Text(window->m_internet_server_port));
	// Fields without a filter take everything.
	TypeInto(window->m_internet_server, "srv a:1");
	EXPECT_EQ("srv a:1", Text(window->m_internet_server));

	ClickOn(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	EXPECT_TRUE(RecordedBoxes().empty());
	ASSERT_EQ(1u, backend.CountRequests("UPDATE SETTINGS "));
	const std::string sent = backend.RequestTexts().back();
	for (const char* line : {"\ncomputername=mypcabxz\n", "\nlocal_speed=655360\n", "\ninternet_speed=1536\n",
			 "\ninternet_server_port=5541\n", "\ninternet_server=srv a:1\n"})
		EXPECT_NE(std::string::npos, sent.find(line)) << line << " in " << sent;
}

TEST_F(WindowsOnADesktop, PathsNameFieldRefusesTheNameFiltersCharacters)
{
	BackendDouble backend(Rule("once", "1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath, 50> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(1u, window->m_dirs->GetCount());
	ClickOn(window->m_dirs, 10);  // the first row
	ASSERT_EQ(0, window->m_dirs->GetSelection());
	ASSERT_TRUE(window->m_name->IsEnabled());
	TypeInto(window->m_name, "data x/y:z*");
	EXPECT_EQ("dataxyz", Text(window->m_name));
	ClickOn(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	const std::vector<std::string> sent = backend.RequestTexts();
	ASSERT_EQ(2u, sent.size());
	EXPECT_EQ("SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=dataxyz", sent[1]);
}

// What the interval fields take while typing is what Ok accepts: a fraction
// of hours with "." or the locale's decimal separator ("," in German), whole
// days, no sign, no exponent; a refused character rings the bell. A negative
// interval already stored is refused by Ok with its field's message and
// nothing is sent.
TEST_F(WindowsOnADesktop, IntervalFieldsTakeOnlyWhatOkAccepts)
{
	for (const bool german : {false, true})
	{
		SCOPED_TRACE(german ? "German" : "English");
		std::unique_ptr<wxLocale> locale;
		if (german)
		{
			locale = std::make_unique<wxLocale>();
			ASSERT_TRUE(locale->Init(wxLANGUAGE_GERMAN, 0)) << "scripts/setup generates de_DE.UTF-8";
		}
		ClearRecordedBoxes();
		BackendDouble backend(Rule("once", "STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" + kAnswerOk);
		ASSERT_TRUE(backend.Running());
		WindowPtr<Settings, 50> window(new Settings(platform::SystemClock()));
		static const struct
		{
			wxTextCtrl* GUISettings::*field;
			const char* typed;
			const char* held;        // in English
			const char* heldGerman;
		} cases[] = {
			{&GUISettings::m_update_freq_incr, "2.5", "2.5", "2.5"},
			{&GUISettings::m_update_freq_incr, "1e1", "11", "11"},
			{&GUISettings::m_update_freq_incr, "2,5", "25", "2,5"},
			{&GUISettings::m_update_freq_incr, "1,5,2", "152", "1,52"},
			{&GUISettings::m_update_freq_incr, "-3", "3", "3"},
			{&GUISettings::m_update_freq_incr, "1.5.2", "1.52", "1.52"},
			{&GUISettings::m_update_freq_full, "2.5", "25", "25"},
			{&GUISettings::m_update_freq_full, "1e1", "11", "11"},
			{&GUISettings::m_update_freq_full, "2,5", "25", "25"},
			{&GUISettings::m_update_freq_full, "-3", "3", "3"},
		};
		for (const auto& c : cases)
		{
			TypeInto(window.get()->*c.field, c.typed);
			EXPECT_EQ(german ? c.heldGerman : c.held, Text(window.get()->*c.field)) << c.typed;
		}
		// 2.5 hours, as the user's language writes it.
		TypeInto(window->m_update_freq_incr, german ? "2,5" : "2.5");
		TypeInto(window->m_update_freq_full, "14");
		ClickOn(window->m_ok);
		EXPECT_FALSE(window->IsShown());
		EXPECT_TRUE(RecordedBoxes().empty());
		ASSERT_EQ(1u, backend.CountRequests("UPDATE SETTINGS "));
		const std::string sent = backend.RequestTexts().back();
		EXPECT_NE(std::string::npos, sent.find("\nupdate_freq_incr=9000\n")) << sent;
		EXPECT_NE(std::string::npos, sent.find("\nupdate_freq_full=1209600\n")) << sent;
	}

	// Stored as -3 days: shown so, refused by Ok, nothing sent; fixed by typing, saved.
	ASSERT_EQ(0, system(("mkdir -p '" + folder_.File("wendro/data") + "'").c_str()));
	ASSERT_TRUE(WriteFileText(folder_.File("wendro/data/settings.cfg"), "update_freq_full=-259200\n"));
	ClearRecordedBoxes();
	BackendDouble backend(Rule("once", "STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<Settings, 50> window(new Settings(platform::SystemClock()));
	EXPECT_EQ("-3", Text(window->m_update_freq_full));
	ClickOn(window->m_ok);
	EXPECT_TRUE(window->IsShown());
	ASSERT_EQ(1u, RecordedBoxes().size());
	EXPECT_EQ(u"The full backup interval \"-3\" is not a number", RecordedBoxes()[0].message);
	EXPECT_EQ(0u, backend.CountRequests("UPDATE SETTINGS "));
	TypeInto(window->m_update_freq_full, "3");
	ClickOn(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	ASSERT_EQ(1u, backend.CountRequests("UPDATE SETTINGS "));
	EXPECT_NE(std::string::npos, backend.RequestTexts().back().find("\nupdate_freq_full=259200\n"));
}

// --- Values the backend cannot use ---

// Typed as a user types them, each refused by Ok with its field's box and the
// focus on that field, the window open and nothing sent; once every field
// holds a value again, Ok sends.
TEST_F(WindowsOnADesktop, ValuesTheBackendCannotUseAreRefusedWithTheirBox)
{
	std::unique_ptr<BackendDouble> started =
		StartBackend(Rule("once", "STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" + kAnswerOk);
	ASSERT_TRUE(started->Running());
	BackendDouble& backend = *started;
	WindowPtr<Settings, 50> window(new Settings(platform::SystemClock()));
	static const struct
	{
		int page;  // 0 "File backups", 1 "Client", 2 "Internet"
		wxTextCtrl* GUISettings::*field;
		const char* typed;
		const char16_t* message;
		const char* restored;
	} cases[] = {
		{0, &GUISettings::m_update_freq_incr, "99999999999999999999",
			u"The incremental backup interval must be between 0 and 596523 hours", "12"},
		{0, &GUISettings::m_update_freq_full, "30000", u"The full backup interval \"30000\" must be between 0 and 24855 days",
			"30"},
		{2, &GUISettings::m_internet_server_port, "99999", u"The server port is not valid", "55415"},
		{2, &GUISettings::m_internet_server_port, "-1", u"The server port is not valid", "55415"},
		{0, &GUISettings::m_min_file_incr, "500",
			u"The minimal number of incremental file backups is greater than the maximal number", "40"},
		{0, &GUISettings::m_min_file_full, "11", u"The minimal number of full file backups is greater than the maximal number",
			"2"},
		{1, &GUISettings::m_backup_window, "nonsense window",
			u"The backup window \"nonsense window\" is not valid\nDays of the week and hours of the day, for example 1-5/8-17",
			"1-7/0-24"},
		{1, &GUISettings::m_backup_window, "9-1/25-99",
			u"The backup window \"9-1/25-99\" is not valid\nDays of the week and hours of the day, for example 1-5/8-17",
			"1-5/8-17"},
		{1, &GUISettings::m_local_speed, "16384",
			u"The max backup speed for local network must be between 0 and 16383 MBit/s or \"-\"", "-"},
	};
	size_t boxes = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.typed);
		wxTextCtrl* field = window.get()->*c.field;
		window->m_notebook->SetSelection(static_cast<size_t>(c.page));
		TypeInto(field, c.typed);
		ASSERT_EQ(c.typed, Text(field));
		ClickOn(window->m_ok);
		EXPECT_TRUE(window->IsShown());
		ASSERT_EQ(++boxes, RecordedBoxes().size());
		EXPECT_EQ(c.message, RecordedBoxes().back().message);
		// The focus arrives with the toolkit's focus event: waited for, bounded.
		for (int waited = 0; wxWindow::FindFocus() != field && waited < 3000; waited += 50)
			PumpEvents(50);
		EXPECT_EQ(field, wxWindow::FindFocus());
		EXPECT_EQ(0u, backend.CountRequests("UPDATE SETTINGS "));
		TypeInto(field, c.restored);
	}
	ClickOn(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(boxes, RecordedBoxes().size());
	ASSERT_EQ(1u, backend.CountRequests("UPDATE SETTINGS "));
	const std::string sent = backend.RequestTexts().back();
	for (const char* line : {"SETTINGS backup_window=1-5/8-17\n", "\nbackup_window_full_image=1-5/8-17\n",
			 "\ninternet_server_port=55415\n", "\nmin_file_incr=40\n", "\nupdate_freq_incr=43200\n", "\nlocal_speed=-1\n"})
		EXPECT_NE(std::string::npos, sent.find(line)) << line << " in " << sent;
}

// --- Removing a path ---

// After "Remove path" the name field belongs to the row the list selects
// then, or to none: what is typed there never renames another directory.
TEST_F(WindowsOnADesktop, RemovingAPathLeavesTheOtherNamesAlone)
{
	std::unique_ptr<BackendDouble> started =
		StartBackend(Rule("once", "1GET BACKUP DIRS", Reply("1\nhome|/home\n2\netc|/etc")) + "\n" + kAnswerOk);
	ASSERT_TRUE(started->Running());
	BackendDouble& backend = *started;
	WindowPtr<ConfigPath, 50> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(2u, window->m_dirs->GetCount());
	ClickOn(window->m_dirs, 10);  // the first row, then the second by the keyboard
	RunHandlingEvents({"xdotool", "key", "Down"});
	ASSERT_EQ(1, window->m_dirs->GetSelection());
	EXPECT_EQ("etc", Text(window->m_name));
	ClickOn(window->m_removePath);
	ASSERT_EQ(1u, window->m_dirs->GetCount());
	const int selected = window->m_dirs->GetSelection();
	if (selected == wxNOT_FOUND)
	{
		EXPECT_EQ("", Text(window->m_name));
		EXPECT_FALSE(window->m_name->IsEnabled());
	}
	else
	{
		ASSERT_EQ(0, selected);
		EXPECT_EQ("home", Text(window->m_name));
		EXPECT_TRUE(window->m_name->IsEnabled());
	}
	// Typed at the end of whatever the field holds, as the user met it.
	ClickOn(window->m_name);
	RunHandlingEvents({"xdotool", "key", "End"});
	RunHandlingEvents({"xdotool", "type", "--delay", "15", "ZZZ"});
	const std::string name = selected == wxNOT_FOUND ? "home" : "homeZZZ";
	EXPECT_EQ(name, WideToUtf8(window->Dirs()[0].name));
	ClickOn(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	const std::vector<std::string> sent = backend.RequestTexts();
	ASSERT_EQ(2u, sent.size());
	EXPECT_EQ("SAVE BACKUP DIRS#pw=C&dir_0=/home&dir_0_name=" + name, sent[1]);
}

// --- A change the backend does not take ---

// Clicked Ok, refused by the backend or reaching none: the window stays with
// what the user typed, a box says why, and the next click that is taken closes it.
TEST_F(WindowsOnADesktop, RefusedOrUnreachableOkKeepsTheWindow)
{
	{
		BackendDouble backend(Rule("once", "STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" +
			Rule("once", "*", Reply("DENIED")) + "\n" + kAnswerOk);
		ASSERT_TRUE(backend.Running());
		WindowPtr<Settings, 50> window(new Settings(platform::SystemClock()));
		TypeInto(window->m_update_freq_full, "9");
		ClickOn(window->m_ok);
		EXPECT_TRUE(window->IsShown());
		ASSERT_EQ(1u, RecordedBoxes().size());
		EXPECT_EQ(0u, RecordedBoxes()[0].message.find(u"The settings could not be saved.\nThe backup server answered: \"DENIED\""));
		EXPECT_EQ("9", Text(window->m_update_freq_full));
		ClickOn(window->m_ok);
		EXPECT_FALSE(window->IsShown());
		EXPECT_EQ(1u, RecordedBoxes().size());
		ASSERT_EQ(2u, backend.CountRequests("UPDATE SETTINGS "));
		EXPECT_NE(std::string::npos, backend.RequestTexts().back().find("\nupdate_freq_full=777600\n"));
	}
	ClearRecordedBoxes();
	auto backend = std::make_unique<BackendDouble>(Rule("once", "1GET BACKUP DIRS", Reply("1\nD:\\data")));
	ASSERT_TRUE(backend->Running());
	WindowPtr<ConfigPath, 50> window(new ConfigPath(platform::SystemClock()));
	backend.reset();  // the backend goes away while the window is open
	ClickOn(window->m_dirs, 10);
	TypeInto(window->m_name, "mine");
	ClickOn(window->m_ok);
	EXPECT_TRUE(window->IsShown());
	ASSERT_EQ(1u, RecordedBoxes().size());
	EXPECT_EQ(0u, RecordedBoxes()[0].message.find(u"The backup paths could not be saved.\nNo connection to backup server."));
	EXPECT_EQ("mine", Text(window->m_name));
	backend = std::make_unique<BackendDouble>(kAnswerOk);
	ASSERT_TRUE(backend->Running());
	ClickOn(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(1u, RecordedBoxes().size());
	EXPECT_EQ(std::vector<std::string>{"SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=mine"}, backend->RequestTexts());
}

// --- The logs window waits for the user ---

TEST_F(WindowsOnADesktop, LogsWindowFetchesALogOnlyWhenTheUserPicksOne)
{
	BackendDouble backend(Rule("once", "GET LOGPOINTS", Reply("3-Backup of today\n7-Backup of yesterday\n")) + "\n" +
		Rule("always", "GET LOGDATA", Reply("0-Started\n2-Finished")));
	ASSERT_TRUE(backend.Running());
	WindowPtr<Logs, 50> window(new Logs(platform::SystemClock()));
	WaitUntilPlaced(window.get());
	PumpEvents(2000);
	EXPECT_EQ(std::vector<std::string>{"GET LOGPOINTS#pw=C"}, backend.RequestTexts());
	EXPECT_EQ(wxNOT_FOUND, window->logPointList->GetSelection());
	EXPECT_EQ("", Text(window->logText));

	ClickOn(window->logPointList, 10);  // the first row
	PumpEvents(200);
	ASSERT_EQ(2u, backend.RequestTexts().size());
	EXPECT_EQ("GET LOGDATA#pw=C&logid=3&loglevel=0", backend.RequestTexts()[1]);
	EXPECT_EQ("Started\r\nFinished\r\n", Text(window->logText));
}

// --- The backend goes away ---

namespace
{
	std::string Label(const wxWindow* window) { return window->GetLabel().utf8_string(); }

	// Waits (bounded) while the window's own timer runs until the label reads text.
	bool WaitForLabel(const wxWindow* label, const std::string& text)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (Label(label) != text)
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			PumpEvents(50);
		}
		return true;
	}

	const std::string kStatusIdleAfterBackup = Reply(
		"{\"last_backup_time\":\"2026-12-15 09:00\",\"percent_done\":0,\"currently_running\":\"\","
		"\"servers\":[{\"name\":\"home\",\"internet_connection\":false}],"
		"\"time_since_last_lan_connection\":0,\"internet_connected\":true,\"internet_status\":\"no_server\","
		"\"eta_ms\":0,\"capability_bits\":0}");
}

// The open status window follows the backend as the tray's icon does: gone,
// it says so instead of the last answer; back, it shows the state again.
TEST_F(WindowsOnADesktop, StatusWindowSaysWhenTheBackendIsGoneAndShowsItAgainWhenBack)
{
	const std::string script = Rule("always", "STATUS DETAIL", kStatusIdleAfterBackup);
	std::unique_ptr<BackendDouble> backend = StartBackend(script);
	ASSERT_TRUE(backend->Running());
	Status* window = new Status(platform::SystemClock());
	ASSERT_TRUE(window->IsShown());
	EXPECT_EQ("Idle.", Label(window->statusLabel));
	EXPECT_EQ("Last backup on 2026-12-15 09:00", Label(window->lastBackupLabel));

	backend.reset();
	EXPECT_TRUE(WaitForLabel(window->statusLabel, "Cannot connect to backup server"));
	EXPECT_EQ("", Label(window->lastBackupLabel));
	EXPECT_EQ("", Label(window->serversLabel));
	EXPECT_EQ("", Label(window->internetStatusLabel));
	EXPECT_TRUE(window->IsShown());
	EXPECT_TRUE(RecordedBoxes().empty());

	backend = StartBackend(script);
	ASSERT_TRUE(backend->Running());
	EXPECT_TRUE(WaitForLabel(window->statusLabel, "Idle."));
	EXPECT_EQ("Last backup on 2026-12-15 09:00", Label(window->lastBackupLabel));
	EXPECT_EQ("home (Internet: No)", Label(window->serversLabel));
	EXPECT_EQ("No Internet server configured.", Label(window->internetStatusLabel));
	EXPECT_TRUE(RecordedBoxes().empty());
	window->Destroy();
	FreeDestroyed();
}

// A backend that takes the connection and never answers costs the logs window
// its few short tries, then the error box; a log point clicked once the
// backend is gone says so in the pane.
TEST_F(WindowsOnADesktop, LogsWindowGivesUpSoonAndSaysWhenALogCannotBeHad)
{
	{
		std::unique_ptr<BackendDouble> silent = StartBackend(Rule("always", "GET LOGPOINTS", "delay:120000\t" + Reply("1-A\n")));
		ASSERT_TRUE(silent->Running());
		const auto started = std::chrono::steady_clock::now();
		WindowPtr<Logs, 50> window(new Logs(platform::SystemClock()));
		// The tries take a few seconds; the bound only tells them from the
		// half minute a user waited.
		EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
		EXPECT_TRUE(window->ClosedByError());
		EXPECT_FALSE(window->IsShown());
		ASSERT_EQ(1u, RecordedBoxes().size());
		EXPECT_EQ(u"There was an error. Currently nothing can be backed up.", RecordedBoxes()[0].message);
		EXPECT_EQ(std::vector<std::string>{"GET LOGPOINTS#pw=C"}, silent->RequestTexts()) << "asked once";
	}
	ClearRecordedBoxes();
	std::unique_ptr<BackendDouble> backend = StartBackend(Rule("once", "GET LOGPOINTS", Reply("3-Backup of today\n")));
	ASSERT_TRUE(backend->Running());
	WindowPtr<Logs, 50> window(new Logs(platform::SystemClock()));
	ASSERT_TRUE(window->IsShown());
	backend.reset();
	ClickOn(window->logPointList, 10);  // the first row
	EXPECT_EQ("The log could not be loaded.\nNo connection to backup server.", Text(window->logText));
	EXPECT_TRUE(window->IsShown());
	EXPECT_TRUE(RecordedBoxes().empty());
}

// --- The logs pane ---

namespace
{
	// The actions the window manager offers for the window with this title.
	std::string AllowedActions(wxTopLevelWindow* window)
	{
		WaitUntilPlaced(window);
		const std::vector<std::string> found = Ids(TestSession().Run(
			{"xdotool", "search", "--onlyvisible", "--name", "^" + window->GetTitle().utf8_string() + "$"}));
		if (found.size() != 1)
			return "no single window";
		return TestSession().Run({"xprop", "-id", found.front(), "_NET_WM_ALLOWED_ACTIONS"});
	}
}

TEST_F(WindowsOnADesktop, LogsPaneTakesNoTypingAndGrowsWithTheWindow)
{
	std::unique_ptr<BackendDouble> backend = StartBackend(Rule("once", "GET LOGPOINTS", Reply("3-Backup of today\n")) +
		"\n" + Rule("always", "GET LOGDATA", Reply("0-Started\n2-Finished")) + "\n" +
		Rule("always", "STATUS DETAIL", Reply("{\"capability_bits\":64}")));
	ASSERT_TRUE(backend->Running());
	WindowPtr<Logs, 50> window(new Logs(platform::SystemClock()));
	ClickOn(window->logPointList, 10);
	ASSERT_EQ("Started\r\nFinished\r\n", Text(window->logText));
	ClickOn(window->logText);
	RunHandlingEvents({"xdotool", "type", "--delay", "15", "--", "QQQ"});
	RunHandlingEvents({"xdotool", "key", "BackSpace", "Delete", "Return"});
	EXPECT_EQ("Started\r\nFinished\r\n", Text(window->logText));

	// Offered maximise, the window's list and pane take the room.
	const std::string actions = AllowedActions(window.get());
	EXPECT_NE(std::string::npos, actions.find("_NET_WM_ACTION_MAXIMIZE_HORZ")) << actions;
	EXPECT_NE(std::string::npos, actions.find("_NET_WM_ACTION_RESIZE")) << actions;
	const wxSize pane = window->logText->GetSize();
	const wxSize list = window->logPointList->GetSize();
	window->Maximize(true);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (window->logText->GetSize().y <= pane.y && std::chrono::steady_clock::now() < deadline)
		PumpEvents(50);
	EXPECT_GT(window->logText->GetSize().x, pane.x);
	EXPECT_GT(window->logText->GetSize().y, pane.y);
	EXPECT_GT(window->logPointList->GetSize().y, list.y);

	// The settings window keeps its size and offers no maximise.
	WindowPtr<Settings, 50> settings(new Settings(platform::SystemClock()));
	const std::string fixed = AllowedActions(settings.get());
	EXPECT_EQ(std::string::npos, fixed.find("MAXIMIZE")) << fixed;
	EXPECT_EQ(std::string::npos, fixed.find("_NET_WM_ACTION_RESIZE")) << fixed;
}

// --- Smaller things a user meets ---

TEST_F(WindowsOnADesktop, AddPathChooserStartsAtHomeOrInTheSelectedFolder)
{
	const char* savedHome = std::getenv("HOME");
	const std::string home = savedHome != nullptr ? savedHome : "";
	ASSERT_EQ(0, ::setenv("HOME", folder_.path().c_str(), 1));
	const std::string selected = folder_.File("photos");
	ASSERT_EQ(0, system(("mkdir -p '" + selected + "'").c_str()));
	std::unique_ptr<BackendDouble> backend =
		StartBackend(Rule("once", "1GET BACKUP DIRS", Reply("1\n" + selected + "\n2\n/no/such/folder")));
	ASSERT_TRUE(backend->Running());
	WindowPtr<ConfigPath, 50> window(new ConfigPath(platform::SystemClock()));
	AnswerDirectoryPicker(u"");
	ClickOn(window->m_addPath);
	EXPECT_EQ(Utf8ToWide(folder_.path()), DirectoryPickerStart()) << "nothing selected: the home folder";
	ClickOn(window->m_dirs, 10);  // the first row
	ClickOn(window->m_addPath);
	EXPECT_EQ(Utf8ToWide(selected), DirectoryPickerStart());
	window->m_dirs->SetSelection(1);  // a folder this machine lacks
	ClickOn(window->m_addPath);
	EXPECT_EQ(Utf8ToWide(folder_.path()), DirectoryPickerStart());
	EXPECT_EQ(3, DirectoryPickerCalls());
	::setenv("HOME", home.c_str(), 1);
}

// The real box, as every window and the tray show it: the sign of its kind
// beside the text, also where the desktop's own dialogs show none.
TEST_F(WindowsOnADesktop, MessageBoxesShowTheSignOfTheirKind)
{
	for (const long kind : {wxICON_ERROR, wxICON_EXCLAMATION, wxICON_INFORMATION})
	{
		SCOPED_TRACE(kind);
		bool found = false;
		bool signShown = false;
		std::string caption;
		wxTheApp->CallAfter([&] {
			for (wxWindow* top : wxTopLevelWindows)
			{
				auto* box = wxDynamicCast(top, wxDialog);
				if (box == nullptr || !box->IsModal())
					continue;
				found = true;
				caption = box->GetTitle().utf8_string();
				for (wxWindow* child : box->GetChildren())
				{
					auto* sign = wxDynamicCast(child, wxStaticBitmap);
					if (sign != nullptr && sign->GetBitmap().IsOk() && sign->GetBitmap().GetWidth() > 0)
						signShown = true;
				}
				box->EndModal(wxID_OK);
			}
		});
		EXPECT_EQ(wxOK, ShowToolkitMessageBox("Something happened.", "Wendro", wxOK | kind));
		EXPECT_TRUE(found);
		EXPECT_EQ("Wendro", caption);
		EXPECT_TRUE(signShown);
	}
}

// --- Keys ---

// Escape is each window's way out, and a way out tells the backend nothing.
TEST_F(WindowsOnADesktop, EscapeClosesEveryWindowAndSendsNothing)
{
	struct Case
	{
		const char* window;
		bool destroyed;  // a closed window of this kind is freed, not kept hidden
		wxTopLevelWindow* (*make)();
	};
	const Case cases[] = {
		{"Settings", false, [] { return static_cast<wxTopLevelWindow*>(new Settings(platform::SystemClock())); }},
		{"Paths", false, [] { return static_cast<wxTopLevelWindow*>(new ConfigPath(platform::SystemClock())); }},
		{"Logs", false, [] { return static_cast<wxTopLevelWindow*>(new Logs(platform::SystemClock())); }},
		{"Status", true, [] { return static_cast<wxTopLevelWindow*>(new Status(platform::SystemClock())); }},
		{"Info", true, [] {
			 static const TrayApplication tray(platform::SystemClock());
			 return static_cast<wxTopLevelWindow*>(new Info(tray));
		 }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.window);
		std::unique_ptr<BackendDouble> started = StartBackend(Rule("always", "STATUS DETAIL", kStatusIdle) + "\n" +
			Rule("always", "1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" +
			Rule("always", "GET LOGPOINTS", Reply("3-Backup of today\n")) + "\n" + kAnswerOk);
		ASSERT_TRUE(started->Running());
		BackendDouble& backend = *started;
		wxWeakRef<wxTopLevelWindow> window(c.make());
		ASSERT_TRUE(window && window->IsShown());
		// The status window asks for its status each second; nothing else may follow.
		const size_t before = backend.RequestTexts().size() - backend.CountRequests("STATUS DETAIL");
		PressKeyIn(window.get(), "Escape");
		EXPECT_TRUE(WaitUntilClosed(window));
		EXPECT_EQ(before, backend.RequestTexts().size() - backend.CountRequests("STATUS DETAIL"));
		EXPECT_TRUE(RecordedBoxes().empty());
		FreeDestroyed();
		EXPECT_EQ(c.destroyed, !window);
		if (window)
			window->Destroy();
		FreeDestroyed();
	}
}

TEST_F(WindowsOnADesktop, EnterInASettingsFieldPressesOk)
{
	std::unique_ptr<BackendDouble> started = StartBackend(Rule("once", "STATUS DETAIL", Reply("{\"capability_bits\":64}")) + "\n" + kAnswerOk);
	ASSERT_TRUE(started->Running());
	BackendDouble& backend = *started;
	WindowPtr<Settings, 50> window(new Settings(platform::SystemClock()));
	window->m_notebook->SetSelection(1);  // "Client"
	TypeInto(window->m_computername, "desk");
	PressKeyIn(window.get(), "Return");
	EXPECT_FALSE(window->IsShown());
	ASSERT_EQ(1u, backend.CountRequests("UPDATE SETTINGS "));
	EXPECT_NE(std::string::npos, backend.RequestTexts().back().find("\ncomputername=desk\n"));
}

TEST_F(WindowsOnADesktop, EnterInThePathsNameFieldPressesOk)
{
	std::unique_ptr<BackendDouble> started = StartBackend(Rule("once", "1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(started->Running());
	BackendDouble& backend = *started;
	WindowPtr<ConfigPath, 50> window(new ConfigPath(platform::SystemClock()));
	ClickOn(window->m_dirs, 10);  // the first row
	TypeInto(window->m_name, "docs");
	PressKeyIn(window.get(), "Return");
	EXPECT_FALSE(window->IsShown());
	const std::vector<std::string> sent = backend.RequestTexts();
	ASSERT_EQ(2u, sent.size());
	EXPECT_EQ("SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=docs", sent[1]);
}

TEST_F(WindowsOnADesktop, EnterPressesTheDefaultButtonOfLogsAndInfo)
{
	{
		std::unique_ptr<BackendDouble> started = StartBackend(Rule("once", "GET LOGPOINTS", Reply("3-Backup of today\n")));
		ASSERT_TRUE(started->Running());
		BackendDouble& backend = *started;
		WindowPtr<Logs, 50> logs(new Logs(platform::SystemClock()));
		PressKeyIn(logs.get(), "Return");  // it opens with the focus on "Exit"
		EXPECT_FALSE(logs->IsShown());
		EXPECT_EQ(1u, backend.RequestTexts().size());
	}
	const TrayApplication tray(platform::SystemClock());
	wxWeakRef<wxTopLevelWindow> info(new Info(tray));
	PressKeyIn(info.get(), "Return");
	EXPECT_TRUE(WaitUntilClosed(info));
	FreeDestroyed();
	EXPECT_FALSE(info);
}

// A focused list or choice keeps Enter; the status window has no button.
TEST_F(WindowsOnADesktop, EnterLeavesListsChoicesAndTheStatusWindowOpen)
{
	std::unique_ptr<BackendDouble> started = StartBackend(Rule("once", "GET LOGPOINTS", Reply("3-Backup of today\n")) + "\n" +
		Rule("always", "GET LOGDATA", Reply("0-Started")) + "\n" + Rule("always", "STATUS DETAIL", kStatusIdle));
	ASSERT_TRUE(started->Running());
	BackendDouble& backend = *started;
	WindowPtr<Logs, 50> logs(new Logs(platform::SystemClock()));
	ClickOn(logs->logPointList, 10);  // the first row: its log is fetched
	ASSERT_EQ(2u, backend.RequestTexts().size());
	PressKeyIn(logs.get(), "Return");
	EXPECT_TRUE(logs->IsShown());
	ClickOn(logs->filterChoice);  // opens the drop-down ...
	ASSERT_TRUE(WaitForDropDown(true));
	RunHandlingEvents({"xdotool", "key", "Escape"});  // ... which Escape closes first
	ASSERT_TRUE(WaitForDropDown(false));
	EXPECT_TRUE(logs->IsShown());
	// The focus is back on the choice: Enter is the choice's, not "Exit"'s.
	RunHandlingEvents({"xdotool", "key", "Return"});
	PumpEvents(300);
	EXPECT_TRUE(logs->IsShown());
	if (WaitForDropDown(true))
	{
		RunHandlingEvents({"xdotool", "key", "Escape"});
		EXPECT_TRUE(WaitForDropDown(false));
	}

	wxWeakRef<wxTopLevelWindow> status(static_cast<wxTopLevelWindow*>(new Status(platform::SystemClock())));
	ASSERT_TRUE(status && status->IsShown());
	PressKeyIn(status.get(), "Return");
	PumpEvents(300);
	EXPECT_TRUE(status && status->IsShown());
	if (status)
		status->Destroy();
	FreeDestroyed();
}
