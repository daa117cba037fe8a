// The settings and backup-paths windows in this process on a private X
// display, against the backend double: what they show, what their buttons
// send, the error box of a failed first call, and the window pattern's
// default handlers and icon.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/dialogs/config_path.h"
#include "gui/dialogs/gui_config_path.h"
#include "gui/dialogs/settings.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/my_timer.h"
#include "gui/program_dir.h"
#include "gui/tray_application.h"
#include "gui/wx_text.h"
#include "tests/gui/dialogs/toolkit_on_x.h"
#include "tests/support/file_text.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	// Builds a rule for the backend double that answers one matching request. The tests rely on
	// that: in the failing-save test the first save meets the failing step and the retry falls
	// through to the catch-all OK rule after it. The command is escaped but `steps` is not, so
	// callers can pass either `Reply(...)` or a bare step such as "close".
	std::string Rule(const std::string& command, const std::string& steps)
	{
		return "once\t" + BackendDouble::Escape(command) + "\t" + steps;
	}
	// A reply step whose body is escaped before it is sent. Tests join several rules with "\n", so
	// bodies that hold newlines, such as the directory lists, must pass through `Escape` here.
	std::string Reply(const std::string& body) { return "reply:" + BackendDouble::Escape(body); }
	// A single answer to the capability query. The tests show what it does to the window: 0 gives
	// four pages with the image part, while 0x40 or 0x44 gives three pages without it.
	std::string Capabilities(int bits)
	{
		return Rule("STATUS DETAIL", Reply("{\"capability_bits\":" + std::to_string(bits) + "}"));
	}
	// Catch-all that answers OK to any request. It goes last, after the once rules, so it only
	// takes what they leave, such as the save after a failed one.
	const std::string kAnswerOk = "always\t*\t" + Reply("OK");

	// Builds a command event carrying the widget's id, object and int and hands it to the widget's
	// own handler. Bound handlers therefore run before Send returns, much as a real click would,
	// with no X input involved.
	void Send(wxWindow* source, wxEventType type, int value = 0)
	{
		wxCommandEvent event(type, source->GetId());
		event.SetEventObject(source);
		event.SetInt(value);
		source->GetEventHandler()->ProcessEvent(event);
	}
	void Click(wxWindow* button) { Send(button, wxEVT_COMMAND_BUTTON_CLICKED); }
	// Sets the selection before sending the event, so the list's state and the event's int agree
	// when the handler runs.
	void Select(wxListBox* list, int row)
	{
		list->SetSelection(row);
		Send(list, wxEVT_COMMAND_LISTBOX_SELECTED, row);
	}
	// Sets the value first for the same reason: a handler that reads `GetValue` sees the state the
	// event reports.
	void Toggle(wxCheckBox* box, bool checked)
	{
		box->SetValue(checked);
		Send(box, wxEVT_COMMAND_CHECKBOX_CLICKED, checked ? 1 : 0);
	}
	std::u16string Text(const wxTextCtrl* field) { return FromWxString(field->GetValue()); }
	// `ChangeValue` raises no text event in wxWidgets. Fields that store their text only on that
	// event, such as the paths window's name field, are set in the tests with `SetValue` instead.
	void SetText(wxTextCtrl* field, const std::u16string& text) { field->ChangeValue(ToWxString(text)); }
}

// Each test gets a fresh temporary folder and its own window test session. The settings file and
// the icon are placed inside that folder.
class SettingsAndPathsWindows : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The directory picker is answered with an empty path by default, which counts as
		// cancelled. Tests that need a chosen directory set an answer before they click.
		BeginWindowTest(folder_);
		AnswerDirectoryPicker(u"");
	}
	void TearDown() override { EndWindowTest(); }

	// Writes the file the settings window reads, under wendro/data in the test folder. The folder
	// is created first because `WriteFileText` writes into an existing directory.
	void WriteSettingsFile(const std::string& text)
	{
		ASSERT_EQ(0, system(("mkdir -p '" + folder_.File("wendro/data") + "'").c_str()));
		ASSERT_TRUE(WriteFileText(folder_.File("wendro/data/settings.cfg"), text));
	}
	// Places the icon the window loads next to it. Removing the file again shows the window
	// opening without an icon.
	void CopyIcon()
	{
		ASSERT_TRUE(CopyFileTo(std::string(WENDRO_SOURCE_DIR) + "/resources/icons/backup-ok.ico", folder_.File("backup-ok.ico")));
	}

	// Handed to `BeginWindowTest`; settings files and icons are placed under it.
	TempFolder folder_;
};

// --- Settings window ---

TEST_F(SettingsAndPathsWindows, SettingsWithImagePartHasFourPages)
{
	BackendDouble backend(Capabilities(0));
	ASSERT_TRUE(backend.Running());
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ(0, window->capabilities);
	// Capability bits 0 keep the image part, so the image page sits between the file and client
	// pages.
	ASSERT_EQ(4u, window->m_notebook->GetPageCount());
	const char* titles[] = {"File backups", "Image backups", "Client", "Internet"};
	for (size_t i = 0; i < 4; ++i)
		EXPECT_EQ(titles[i], window->m_notebook->GetPageText(i).ToStdString());
	EXPECT_EQ(0, window->m_notebook->GetSelection());
	ASSERT_NE(nullptr, window->m_image_active);
	EXPECT_TRUE(window->m_image_active->GetValue());
	EXPECT_NE(nullptr, window->m_internet_image_backups);
	EXPECT_EQ("Settings", window->GetTitle().ToStdString());
	// The key field masks its text.
	EXPECT_TRUE(window->m_internet_authkey->HasFlag(wxTE_PASSWORD));
	// Opening the window costs exactly one request, the capability query with pw=S; the settings
	// values themselves come from the file.
	EXPECT_EQ(std::vector<std::string>{BackendDouble::Frame("STATUS DETAIL#pw=S")}, backend.Requests());
}

TEST_F(SettingsAndPathsWindows, SettingsWithoutImagePartHasThreePages)
{
	// 0x44 drops the image part even though the file holds an image key: that key brings no image
	// widgets back, and the image member pointers stay null.
	BackendDouble backend(Capabilities(0x44));
	ASSERT_TRUE(backend.Running());
	WriteSettingsFile("update_freq_image_full=86400\n");
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	EXPECT_EQ(0x44, window->capabilities);
	ASSERT_EQ(3u, window->m_notebook->GetPageCount());
	const char* titles[] = {"File backups", "Client", "Internet"};
	for (size_t i = 0; i < 3; ++i)
		EXPECT_EQ(titles[i], window->m_notebook->GetPageText(i).ToStdString());
	EXPECT_EQ(nullptr, window->m_image_active);
	EXPECT_EQ(nullptr, window->m_update_freq_image_full);
	EXPECT_EQ(nullptr, window->m_internet_image_backups);
	// Ok and Abort still work without the image part's connection.
	Click(window->m_abort);
	EXPECT_FALSE(window->IsShown());
}

// When the tray's poller already knows the capabilities, the window takes them from it and sends
// no request at all.
TEST_F(SettingsAndPathsWindows, SettingsTakesThePollersCapabilitiesWithoutAsking)
{
	BackendDouble backend(Capabilities(0));
	ASSERT_TRUE(backend.Running());
	TrayApplication tray(platform::SystemClock());
	MyTimer poller(tray);
	poller.capabilities = 0x40;
	tray.poller = &poller;
	WindowPtr<Settings> window(new Settings(platform::SystemClock(), &tray));
	EXPECT_EQ(0x40, window->capabilities);
	EXPECT_EQ(3u, window->m_notebook->GetPageCount());
	EXPECT_TRUE(backend.Requests().empty());
}

// With nothing listening, the capabilities stay 0, so the image part is shown, and the failed
// query shows no box.
TEST_F(SettingsAndPathsWindows, SettingsWithoutBackendOpensWithImagePart)
{
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	EXPECT_EQ(0, window->capabilities);
	EXPECT_EQ(4u, window->m_notebook->GetPageCount());
	EXPECT_TRUE(RecordedBoxes().empty());
}

TEST_F(SettingsAndPathsWindows, SettingsShowsTheFile)
{
	BackendDouble backend(Capabilities(0));
	ASSERT_TRUE(backend.Running());
	// Worked conversions of what the test expects: 5400 s / 3600 = 1.5 hours. 100000 s is about
	// 1.16 days and shows as 1. 119 s shows as 1 minute. The negative image interval means
	// inactive, so the shown 60 comes from the _orig value (5184000 / 86400). 262144 B/s is 2
	// MBit/s and 1280 B/s is 10 KBit/s. "True" does not tick internet mode, "no" still ticks
	// compression, and computername_def is ignored in favour of the host name.
	WriteSettingsFile(
		"update_freq_incr=5400\nupdate_freq_full=100000\nstartup_backup_delay=119\n"
		"update_freq_image_full=-86400\nupdate_freq_image_full_orig=5184000\n"
		"local_speed=262144\ninternet_speed=1280\ninternet_mode_enabled=True\ninternet_compress=no\n"
		"computername_def=ignored\ninternet_authkey=pw\n");
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	EXPECT_EQ(u"1.5", Text(window->m_update_freq_incr));
	EXPECT_EQ(u"1", Text(window->m_update_freq_full));
	EXPECT_EQ(u"1", Text(window->m_startup_backup_delay));
	EXPECT_EQ(u"60", Text(window->m_update_freq_image_full));
	EXPECT_FALSE(window->m_image_active->GetValue());
	EXPECT_FALSE(window->m_update_freq_image_full->IsEnabled());
	EXPECT_FALSE(window->m_update_freq_image_incr->IsEnabled());
	EXPECT_EQ(u"2", Text(window->m_local_speed));
	EXPECT_EQ(u"10", Text(window->m_internet_speed));
	EXPECT_FALSE(window->m_internet_mode_enabled->GetValue());
	EXPECT_TRUE(window->m_internet_compress->GetValue());
	EXPECT_EQ(Utf8ToWide(GetHostNameText()), Text(window->m_computername));
	EXPECT_EQ(u"pw", Text(window->m_internet_authkey));

	// "Active" enables both image intervals again, and disables them.
	Toggle(window->m_image_active, true);
	EXPECT_TRUE(window->m_update_freq_image_full->IsEnabled());
	EXPECT_TRUE(window->m_update_freq_image_incr->IsEnabled());
	Toggle(window->m_image_active, false);
	EXPECT_FALSE(window->m_update_freq_image_full->IsEnabled());
	// Unticking only disables the field; the 60 days loaded from the _orig key stay in it, ready
	// to be saved.
	EXPECT_EQ(u"60", Text(window->m_update_freq_image_full));
}

// Every key of the file in its own field: a distinct value each, so two rows
// that swapped their widgets show in the wrong boxes.
TEST_F(SettingsAndPathsWindows, SettingsShowsEveryKeyInItsOwnField)
{
	BackendDouble backend(Capabilities(0));
	ASSERT_TRUE(backend.Running());
	WriteSettingsFile("update_freq_image_incr=172800\nmax_file_incr=11\nmin_file_incr=12\nmax_file_full=13\n"
		"min_file_full=14\nmin_image_incr=15\nmax_image_incr=16\nmin_image_full=17\nmax_image_full=18\n"
		"exclude_files=ex\ninclude_files=in\nimage_letters=D\ninternet_server=srv\ninternet_server_port=19\n"
		"internet_full_file_backups=true\ninternet_image_backups=false\ninternet_encrypt=false\n");
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	// Member pointers into `GUISettings` pair each field with its expected text. 172800 s shows as
	// 2 because the incremental image interval is in days.
	const std::pair<wxTextCtrl* GUISettings::*, std::u16string> shown[] = {
		{&GUISettings::m_update_freq_image_incr, u"2"}, {&GUISettings::m_max_file_incr, u"11"},
		{&GUISettings::m_min_file_incr, u"12"}, {&GUISettings::m_max_file_full, u"13"},
		{&GUISettings::m_min_file_full, u"14"}, {&GUISettings::m_min_image_incr, u"15"},
		{&GUISettings::m_max_image_incr, u"16"}, {&GUISettings::m_min_image_full, u"17"},
		{&GUISettings::m_max_image_full, u"18"}, {&GUISettings::m_exclude_files, u"ex"},
		{&GUISettings::m_include_files, u"in"}, {&GUISettings::m_image_letters, u"D"},
		{&GUISettings::m_internet_server, u"srv"}, {&GUISettings::m_internet_server_port, u"19"}};
	// `window.get()->*field` reads each listed member; the streamed text names the failing row.
	for (const auto& [field, text] : shown)
		EXPECT_EQ(text, Text(window.get()->*field)) << WideToUtf8(text);
	EXPECT_TRUE(window->m_internet_full_file_backups->GetValue());
	EXPECT_FALSE(window->m_internet_image_backups->GetValue());
	EXPECT_TRUE(window->m_internet_compress->GetValue());
	EXPECT_FALSE(window->m_internet_encrypt->GetValue());
}

TEST_F(SettingsAndPathsWindows, SettingsOkSendsTheWholeText)
{
	// Bits 0x40 leave out the image keys. The file's computername survives into the saved text,
	// and the unknown key "a=1" is carried along after the known keys.
	BackendDouble backend(Capabilities(0x40) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WriteSettingsFile("a=1\ncomputername=box\nupdate_freq_incr=3600\n");
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	SetText(window->m_internet_server, u"srv#1$");
	Click(window->m_ok);
	EXPECT_TRUE(RecordedBoxes().empty());
	EXPECT_FALSE(window->IsShown());
	// The known keys go out in alphabetical order, with defaults for every key the file lacked,
	// followed by the unknown ones. In the server name "#" is sent as "$r" and "$" as "$$", so
	// "srv#1$" becomes "srv$r1$$".
	const std::string text =
		"backup_window=1-7/0-24\nbackup_window_full_file=1-7/0-24\nbackup_window_full_image=1-7/0-24\n"
		"backup_window_incr_file=1-7/0-24\nbackup_window_incr_image=1-7/0-24\ncomputername=box\nexclude_files=\n"
		"include_files=\ninternet_authkey=\ninternet_compress=true\ninternet_encrypt=true\n"
		"internet_full_file_backups=false\ninternet_mode_enabled=false\ninternet_server=srv$r1$$\n"
		"internet_server_port=55415\ninternet_speed=-1\nlocal_speed=-1\nmax_file_full=10\nmax_file_incr=100\n"
		"min_file_full=2\nmin_file_incr=40\nstartup_backup_delay=0\nupdate_freq_full=2592000\nupdate_freq_incr=3600\n"
		"a=1\n";
	const std::vector<std::string> expected = {
		BackendDouble::Frame("STATUS DETAIL#pw=S"), BackendDouble::Frame("UPDATE SETTINGS " + text + "#pw=C")};
	EXPECT_EQ(expected, backend.Requests());
}

TEST_F(SettingsAndPathsWindows, SettingsOkWithImagePartSendsThirtyThreeKeys)
{
	BackendDouble backend(Capabilities(0) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	// The volume check is stubbed so that the default image letter C passes without real volumes.
	window->volumeProber = [](const std::string&) { return VolumeProbe::Opened; };
	// Worked numbers: 300 hours × 3600 = 1080000 s. 10 MBit/s × 1048576 / 8 = 1310720 B/s.
	// Unticking Active sends the full image interval as -86400 and keeps the 60-day value in
	// update_freq_image_full_orig.
	SetText(window->m_update_freq_incr, u"300");
	SetText(window->m_local_speed, u"10");
	Toggle(window->m_image_active, false);
	Click(window->m_ok);
	const std::vector<std::string> requests = backend.Requests();
	ASSERT_EQ(2u, requests.size());
	const std::string& frame = requests[1];
	// One newline per key line in the frame; with the image part the window sends 33.
	EXPECT_EQ(33, std::count(frame.begin(), frame.end(), '\n'));
	for (const char* line : {"\nupdate_freq_incr=1080000\n", "\nlocal_speed=1310720\n", "\nupdate_freq_image_full=-86400\n",
			 "\nupdate_freq_image_full_orig=5184000\n", "\nimage_letters=C\n"})
		EXPECT_NE(std::string::npos, frame.find(line)) << line;
}

// Ok runs its checks in field order and stops at the first refusal. Each refusal shows one box,
// focuses the bad field, switches the notebook to that field's page and keeps the typed text.
// Fixing one field reveals the next.
TEST_F(SettingsAndPathsWindows, SettingsFailedCheckShowsItsMessageAndSendsNothing)
{
	BackendDouble backend(Capabilities(0) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	// The stub treats C as an opened volume and any other letter as missing.
	window->volumeProber = [](const std::string& t) { return t == "C" ? VolumeProbe::Opened : VolumeProbe::Missing; };
	// Lets pending window events run, so the focus checks below see a settled window.
	PumpEvents(50);

	// Only whole numbers pass: 30.5 is refused even though the hours field accepts fractions.
	SetText(window->m_update_freq_full, u"30.5");
	Click(window->m_ok);
	ASSERT_EQ(1u, RecordedBoxes().size());
	EXPECT_EQ(u"The full backup interval \"30.5\" is not a number", RecordedBoxes()[0].message);
	EXPECT_EQ(u"Wendro", RecordedBoxes()[0].caption);
	EXPECT_EQ(wxOK | wxICON_ERROR | wxCENTRE, RecordedBoxes()[0].style);
	PumpEvents(50);
	EXPECT_EQ(window->m_update_freq_full, wxWindow::FindFocus());
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ(u"30.5", Text(window->m_update_freq_full));

	SetText(window->m_update_freq_full, u"30");
	// Letters are separated by ";", and each one is checked in turn; C passes and Q is refused.
	SetText(window->m_image_letters, u"C;Q");
	Click(window->m_ok);
	ASSERT_EQ(2u, RecordedBoxes().size());
	EXPECT_EQ(u"Q is not a volume", RecordedBoxes()[1].message);
	PumpEvents(50);
	EXPECT_EQ(window->m_image_letters, wxWindow::FindFocus());
	// Page 1 is the image page, which exists because the capability bits were 0.
	EXPECT_EQ(1, window->m_notebook->GetSelection());  // its page is shown

	SetText(window->m_image_letters, u"C");
	SetText(window->m_internet_server_port, u"port");
	Click(window->m_ok);
	ASSERT_EQ(3u, RecordedBoxes().size());
	EXPECT_EQ(u"The server port is not valid", RecordedBoxes()[2].message);
	PumpEvents(50);
	EXPECT_EQ(window->m_internet_server_port, wxWindow::FindFocus());
	// Page 3 is the internet page when all four pages are present.
	EXPECT_EQ(3, window->m_notebook->GetSelection());

	// Abort after a failed Ok sends nothing either.
	Click(window->m_abort);
	EXPECT_FALSE(window->IsShown());
	// Three refused Oks and an Abort sent nothing beyond the opening capability query.
	EXPECT_EQ(std::vector<std::string>{BackendDouble::Frame("STATUS DETAIL#pw=S")}, backend.Requests());
}

TEST_F(SettingsAndPathsWindows, SettingsIconFromTheProgramDirectory)
{
	CopyIcon();
	WindowPtr<Settings> with(new Settings(platform::SystemClock()));
	// With backup-ok.ico in the test folder the window carries exactly one icon.
	EXPECT_EQ(1u, with->GetIcons().GetIconCount());
	ASSERT_EQ(0, remove(folder_.File("backup-ok.ico").c_str()));
	WindowPtr<Settings> without(new Settings(platform::SystemClock()));
	EXPECT_TRUE(without->IsShown());
	// Without the file the window still opens, only without an icon.
	EXPECT_TRUE(without->GetIcons().IsEmpty());
}

// --- Backup-paths window ---

TEST_F(SettingsAndPathsWindows, PathsNamesUnnamedDirectories)
{
	// Names are derived for rows that have none: the last path component, with _0, _1 … appended
	// when that name is taken. "C:\" becomes "C" and "/" becomes "root". A row with a stored name
	// uses "name|path".
	BackendDouble backend(Rule("1GET BACKUP DIRS",
		Reply("1\nD:\\data\n2\nE:\\data\n3\nF:\\data\n4\nC:\\\n5\n/\n6\ndocs|/home/me/docs\n7\n/home/me/docs")));
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ("Add/Remove backup paths", window->GetTitle().ToStdString());
	const std::vector<std::u16string> names = {u"data", u"data_0", u"data_1", u"C", u"root", u"docs", u"docs_0"};
	ASSERT_EQ(names.size(), window->Dirs().size());
	ASSERT_EQ(names.size(), window->m_dirs->GetCount());
	for (size_t i = 0; i < names.size(); ++i)
	{
		EXPECT_EQ(names[i], window->Dirs()[i].name) << i;
		// The list shows paths, not names.
		EXPECT_EQ(window->Dirs()[i].path, FromWxString(window->m_dirs->GetString(static_cast<unsigned>(i))));
	}
	// The name field stays disabled until a row is selected, and loading alone does not count as a
	// change.
	EXPECT_FALSE(window->m_name->IsEnabled());
	EXPECT_FALSE(window->Modified());
}

TEST_F(SettingsAndPathsWindows, PathsLaterStoredNamesCount)
{
	// The stored "data" on the second row claims the name even though it comes later, so the
	// first, unnamed row falls back to data_0.
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data\n2\ndata|E:\\x")));
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(2u, window->Dirs().size());
	EXPECT_EQ(u"data_0", window->Dirs()[0].name);
}

TEST_F(SettingsAndPathsWindows, PathsOkWithoutChangeSendsNothing)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	Click(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	// Ok with no change closes the window after only the load request; no save is sent.
	EXPECT_EQ(std::vector<std::string>{BackendDouble::Frame("1GET BACKUP DIRS#pw=C")}, backend.Requests());
}

TEST_F(SettingsAndPathsWindows, PathsSelectionThenOkSendsTheWholeList)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data\n2\nE:\\data\n3\nmine|F:\\x=y")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(3u, window->Dirs().size());
	Select(window->m_dirs, 1);
	EXPECT_TRUE(window->m_name->IsEnabled());
	EXPECT_EQ(u"data_0", Text(window->m_name));
	// Selecting a row already counts as a change, so this Ok saves.
	EXPECT_TRUE(window->Modified());
	Click(window->m_ok);
	// The save lists every row as dir_N and dir_N_name, derived names included. The "=" inside a
	// path is sent as %3D.
	const std::vector<std::string> expected = {BackendDouble::Frame("1GET BACKUP DIRS#pw=C"),
		BackendDouble::Frame("SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=data&dir_1=E:\\data&dir_1_name=data_0"
							 "&dir_2=F:\\x%3Dy&dir_2_name=mine")};
	EXPECT_EQ(expected, backend.Requests());
}

TEST_F(SettingsAndPathsWindows, PathsRenameAddAndRemove)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data\n2\nE:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));

	// Remove without a selection changes nothing.
	window->m_dirs->SetSelection(wxNOT_FOUND);
	// With no selection, Remove neither shrinks the list nor marks a change.
	Click(window->m_removePath);
	EXPECT_EQ(2u, window->Dirs().size());
	EXPECT_FALSE(window->Modified());

	ASSERT_EQ(2u, window->Dirs().size());
	Select(window->m_dirs, 0);
	// `SetValue` raises the text event, and its handler writes the name into the selected row.
	window->m_name->SetValue("photos");  // typed: the text event stores it
	EXPECT_EQ(u"photos", window->Dirs()[0].name);

	// A cancelled picker adds nothing; a chosen directory gets a unique name.
	Click(window->m_addPath);
	EXPECT_EQ(1, DirectoryPickerCalls());
	EXPECT_EQ(u"Please select the directory that will be backed up.", DirectoryPickerMessage());
	EXPECT_EQ(2u, window->Dirs().size());
	AnswerDirectoryPicker(u"/srv/data");
	Click(window->m_addPath);
	ASSERT_EQ(3u, window->Dirs().size());
	EXPECT_EQ(u"/srv/data", window->Dirs()[2].path);
	// The derived name only skips names still in use; once row 0 became "photos", "data" was free
	// again.
	EXPECT_EQ(u"data", window->Dirs()[2].name);  // "data" was renamed, so it is free again
	EXPECT_EQ(u"/srv/data", FromWxString(window->m_dirs->GetString(2)));
	// Adding a path appends a row without moving the selection or touching the name field.
	EXPECT_EQ(0, window->m_dirs->GetSelection());  // selection and name field unchanged
	EXPECT_EQ(u"photos", Text(window->m_name));

	Select(window->m_dirs, 1);
	// Removing row 1 shifts the added row from index 2 to 1 in both the list and `Dirs`.
	Click(window->m_removePath);
	ASSERT_EQ(2u, window->Dirs().size());
	EXPECT_EQ(2u, window->m_dirs->GetCount());
	EXPECT_EQ(u"/srv/data", FromWxString(window->m_dirs->GetString(1)));
	EXPECT_EQ(u"/srv/data", window->Dirs()[1].path);
	Click(window->m_ok);
	const std::vector<std::string> requests = backend.Requests();
	ASSERT_EQ(2u, requests.size());
	EXPECT_EQ(BackendDouble::Frame("SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=photos&dir_1=/srv/data&dir_1_name=data"),
		requests[1]);
}

TEST_F(SettingsAndPathsWindows, PathsRemovingTheOnlyRowSendsAnEmptyList)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(1u, window->Dirs().size());
	Select(window->m_dirs, 0);
	Click(window->m_removePath);
	EXPECT_EQ(0u, window->m_dirs->GetCount());
	// No row is left: the name field is emptied and disabled.
	EXPECT_EQ(u"", Text(window->m_name));
	EXPECT_FALSE(window->m_name->IsEnabled());
	window->m_name->SetValue("ignored");  // no row selected: nothing changes
	Click(window->m_ok);
	const std::vector<std::string> requests = backend.Requests();
	ASSERT_EQ(2u, requests.size());
	// An empty list is still saved: the frame carries only the password part.
	EXPECT_EQ(BackendDouble::Frame("SAVE BACKUP DIRS#pw=C"), requests[1]);
}

TEST_F(SettingsAndPathsWindows, PathsAbortSendsNothing)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(1u, window->Dirs().size());
	Select(window->m_dirs, 0);
	Click(window->m_abort);
	EXPECT_FALSE(window->IsShown());
	// Abort closes the window after the load request alone, although the selection had marked a
	// change.
	EXPECT_EQ(1u, backend.Requests().size());
}

// A change the backend refused, or that reached no backend, is never lost
// without a word: the box says so and why, the window stays with the user's
// values, and the next Ok sends them again; when that one is taken the
// window closes.
TEST_F(SettingsAndPathsWindows, OkWithAFailingSaveKeepsTheWindowAndSaysWhy)
{
	// Every reply in this table that is not a plain OK counts as refused; "close" stands for a
	// connection that ends without a reply.
	static const struct
	{
		const char* step;
		std::u16string why;
	} cases[] = {
		{"reply:ERROR", u"The backup server answered: \"ERROR\""},
		{"reply:OK%0A", u"The backup server answered: \"OK \""},
		{"reply:", u"The backup server answered: \"\""},
		{"close", u"No connection to backup server."},
	};
	const std::u16string retry = u"\n\nYour changes are still in the window. Press Ok to try again.";
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.step);
		ClearRecordedBoxes();
		{
			// The rules are consumed in order. The capability query takes its once rule, the first
			// save meets the failing step, and the retry reaches the catch-all OK.
			BackendDouble backend(Capabilities(0x40) + "\nonce\t*\t" + c.step + "\n" + kAnswerOk);
			ASSERT_TRUE(backend.Running());
			WindowPtr<Settings> window(new Settings(platform::SystemClock()));
			SetText(window->m_computername, u"changed");
			Click(window->m_ok);
			EXPECT_TRUE(window->IsShown());
			ASSERT_EQ(1u, RecordedBoxes().size());
			EXPECT_EQ(u"The settings could not be saved.\n" + c.why + retry, RecordedBoxes()[0].message);
			EXPECT_EQ(u"Wendro", RecordedBoxes()[0].caption);
			EXPECT_EQ(wxOK | wxICON_ERROR | wxCENTRE, RecordedBoxes()[0].style);
			EXPECT_EQ(u"changed", Text(window->m_computername));

			Click(window->m_ok);
			EXPECT_FALSE(window->IsShown());
			EXPECT_EQ(1u, RecordedBoxes().size());
			const std::vector<std::string> texts = backend.RequestTexts();
			// Three requests in all: the capability query, the refused save and the retry.
			ASSERT_EQ(3u, texts.size());
			// 16 is the length of "UPDATE SETTINGS ", the prefix of every settings save.
			EXPECT_EQ(0, texts[1].compare(0, 16, "UPDATE SETTINGS "));
			EXPECT_NE(std::string::npos, texts[1].find("\ncomputername=changed\n"));
			// The retry repeats the refused text exactly, so nothing typed is lost between the two
			// attempts.
			EXPECT_EQ(texts[1], texts[2]);
		}
		ClearRecordedBoxes();
		{
			// The same order for the paths window: the load request, then the failing step, then
			// OK.
			BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\nonce\t*\t" + c.step + "\n" + kAnswerOk);
			ASSERT_TRUE(backend.Running());
			WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
			Select(window->m_dirs, 0);
			window->m_name->SetValue("mine");  // raises the text event, as typing does
			Click(window->m_ok);
			EXPECT_TRUE(window->IsShown());
			ASSERT_EQ(1u, RecordedBoxes().size());
			EXPECT_EQ(u"The backup paths could not be saved.\n" + c.why + retry, RecordedBoxes()[0].message);
			EXPECT_EQ(u"mine", Text(window->m_name));
			ASSERT_EQ(1u, window->Dirs().size());

			Click(window->m_ok);
			EXPECT_FALSE(window->IsShown());
			EXPECT_EQ(1u, RecordedBoxes().size());
			const std::vector<std::string> texts = backend.RequestTexts();
			// The paths window's three requests are the load, the refused save and the retry.
			ASSERT_EQ(3u, texts.size());
			EXPECT_EQ("SAVE BACKUP DIRS#pw=C&dir_0=D:\\data&dir_0_name=mine", texts[1]);
			EXPECT_EQ(texts[1], texts[2]);
		}
	}
}

// Nothing listens at all: the same box names the missing connection, in
// German too, and a backend that comes up later takes the retry.
TEST_F(SettingsAndPathsWindows, OkWithoutBackendKeepsTheWindowUntilOneAnswers)
{
	// The window opens with nothing listening, so the capabilities stay 0.
	WindowPtr<Settings> window(new Settings(platform::SystemClock()));
	SetText(window->m_update_freq_full, u"14");
	Click(window->m_ok);
	EXPECT_TRUE(window->IsShown());
	ASSERT_EQ(1u, RecordedBoxes().size());
	// The box begins with the reason; the retry line follows it, as in the failing-save test.
	EXPECT_EQ(0u, RecordedBoxes()[0].message.find(u"The settings could not be saved.\nNo connection to backup server."));
	EXPECT_EQ(u"14", Text(window->m_update_freq_full));

	// A backend started after the window opened answers the retry, and one save is enough to close
	// the window.
	BackendDouble backend(kAnswerOk);
	ASSERT_TRUE(backend.Running());
	Click(window->m_ok);
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(1u, RecordedBoxes().size());
	ASSERT_EQ(1u, backend.CountRequests("UPDATE SETTINGS "));
	// 14 days × 86400 = 1209600 s. The save is request 0 because the capability query went out
	// before this backend existed.
	EXPECT_NE(std::string::npos, backend.RequestTexts()[0].find("\nupdate_freq_full=1209600\n"));
}

TEST_F(SettingsAndPathsWindows, PathsFailedFirstCallShowsOneErrorBoxAndTheModalRunEndsAtOnce)
{
	// The paths window's first load ends without a reply.
	BackendDouble backend("once\t1GET BACKUP DIRS\tclose");
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	ASSERT_EQ(1u, RecordedBoxes().size());
	EXPECT_EQ(u"There was an error. Currently nothing can be backed up.", RecordedBoxes()[0].message);
	EXPECT_EQ(u"Wendro", RecordedBoxes()[0].caption);
	// This box carries no wxCENTRE, unlike the save and check boxes.
	EXPECT_EQ(wxOK | wxICON_ERROR, RecordedBoxes()[0].style);
	// The window notes the error and hides itself with an empty list.
	EXPECT_TRUE(window->ClosedByError());
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(0u, window->m_dirs->GetCount());

	const auto start = std::chrono::steady_clock::now();
	// Showing it modally afterwards returns wxID_CANCEL at once, without blocking and without a
	// second box.
	EXPECT_EQ(wxID_CANCEL, window->ShowModal());
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(1u, RecordedBoxes().size());
}

// --- The pattern ---

TEST_F(SettingsAndPathsWindows, LayoutHandlersLetEventsPass)
{
	// The layout class alone, built with a plain title. Its button handlers let the click go on to
	// the handler bound here, so all four clicks are counted.
	WindowPtr<GUIConfigPath> layout(new GUIConfigPath("plain"));
	int reachedDialog = 0;
	layout->Bind(wxEVT_COMMAND_BUTTON_CLICKED, [&reachedDialog](wxCommandEvent&) { ++reachedDialog; });
	for (wxWindow* button : {static_cast<wxWindow*>(layout->m_ok), static_cast<wxWindow*>(layout->m_abort),
			 static_cast<wxWindow*>(layout->m_addPath), static_cast<wxWindow*>(layout->m_removePath)})
		Click(button);
	EXPECT_EQ(4, reachedDialog);
	EXPECT_TRUE(layout->IsShown() == false);  // the layout alone is not shown and is not closed by a click
}

TEST_F(SettingsAndPathsWindows, CloseWindowEndsAModalRun)
{
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")));
	ASSERT_TRUE(backend.Running());
	WindowPtr<ConfigPath> window(new ConfigPath(platform::SystemClock()));
	// `CallAfter` queues the Abort click, so it runs inside the modal loop that `ShowModal`
	// starts. Abort has to end that loop, or the test would hang until its time bound.
	window->CallAfter([&window] { Click(window->m_abort); });
	const auto start = std::chrono::steady_clock::now();
	window->ShowModal();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	EXPECT_FALSE(window->IsShown());
}

// --- German ---

namespace
{
	// Every text the window shows (labels, buttons, check boxes, page titles), in widget order.
	void CollectTexts(wxWindow* window, std::vector<std::u16string>* texts)
	{
		// Depth first, parent before children, with notebook page titles before the pages'
		// widgets. The order matters because the English and German lists are compared index by
		// index.
		if (auto* notebook = dynamic_cast<wxNotebook*>(window))
			for (size_t i = 0; i < notebook->GetPageCount(); ++i)
				texts->push_back(FromWxString(notebook->GetPageText(i)));
		if (dynamic_cast<wxStaticText*>(window) != nullptr || dynamic_cast<wxButton*>(window) != nullptr
			|| dynamic_cast<wxCheckBox*>(window) != nullptr)
			texts->push_back(FromWxString(window->GetLabel()));
		for (wxWindow* child : window->GetChildren())
			CollectTexts(child, texts);
	}

	// Opens a window of type W with the current locale and returns its title followed by its
	// collected texts; the window is destroyed on return.
	template <class W>
	std::vector<std::u16string> TextsOf()
	{
		WindowPtr<W> window(new W(platform::SystemClock()));
		std::vector<std::u16string> texts = {FromWxString(window->GetTitle())};
		CollectTexts(window.get(), &texts);
		return texts;
	}

	// Texts that read the same in German.
	bool SameInGerman(const std::u16string& text)
	{
		// Texts that are allowed to stay equal after translation; any other text equal in both
		// lists counts as untranslated.
		for (const char16_t* same : {u"", u"Client", u"Internet", u"Ok", u"min", u"MBit/s", u"KBit/s", u"Name:"})
			if (text == same)
				return true;
		return false;
	}

	// Switches the program's texts to German for as long as the object lives. The catalog path is
	// registered before the locale is set up and the "wendro" catalog is loaded.
	class GermanLocale
	{
	public:
		GermanLocale()
		{
			setenv("LANG", "de_DE.UTF-8", 1);
			wxFileTranslationsLoader::AddCatalogLookupPathPrefix(WENDRO_SETTINGS_LANG_DIR);
			locale_.Init(wxLANGUAGE_GERMAN, 0);
			locale_.AddCatalog("wendro");
		}
		// Puts LANG back to C.UTF-8. wxLocale's destructor restores the locale that was active
		// before it.
		~GermanLocale() { setenv("LANG", "C.UTF-8", 1); }
		// False when the system has no German locale; the tests assert on it before comparing
		// texts.
		bool IsOk() const { return locale_.IsOk(); }

	private:
		wxLocale locale_;
	};
}

TEST_F(SettingsAndPathsWindows, GermanWindowsTranslateEveryText)
{
	// Two once rules, one for each ConfigPath built below, in English and then in German.
	BackendDouble backend(Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")) + "\n" + Rule("1GET BACKUP DIRS", Reply("1\nD:\\data")));
	ASSERT_TRUE(backend.Running());
	const std::vector<std::u16string> english = TextsOf<Settings>();
	const std::vector<std::u16string> englishPaths = TextsOf<ConfigPath>();
	GermanLocale german;
	ASSERT_TRUE(german.IsOk()) << "scripts/setup generates de_DE.UTF-8";
	const std::vector<std::u16string> deutsch = TextsOf<Settings>();
	const std::vector<std::u16string> deutschPaths = TextsOf<ConfigPath>();
	// Equal counts keep the index-by-index comparison aligned widget for widget.
	ASSERT_EQ(english.size(), deutsch.size());
	ASSERT_EQ(englishPaths.size(), deutschPaths.size());
	// More than 50 texts shows that the image part was built.
	EXPECT_GT(english.size(), 50u);  // the window with its image part
	for (size_t i = 0; i < english.size(); ++i)
		EXPECT_TRUE(SameInGerman(english[i]) || english[i] != deutsch[i]) << WideToUtf8(english[i]);
	for (size_t i = 0; i < englishPaths.size(); ++i)
		EXPECT_TRUE(SameInGerman(englishPaths[i]) || englishPaths[i] != deutschPaths[i]) << WideToUtf8(englishPaths[i]);
	EXPECT_EQ(u"Einstellungen", deutsch[0]);
	EXPECT_EQ(u"Backuppfade hinzufügen/entfernen", deutschPaths[0]);
}

// A fraction of hours is shown as the user's locale writes it, and a window
// saved unchanged sends the seconds it was loaded with.
TEST_F(SettingsAndPathsWindows, HoursShowTheLocalesDecimalMarkAndGoBackUnchanged)
{
	// Each case is seconds in the file, then the hours shown in the C locale and in German: 9000 /
	// 3600 = 2.5, and 900 / 3600 = 0.25. Whole hours have no decimal mark.
	static const struct
	{
		const char* seconds;
		const char16_t* shownC;
		const char16_t* shownGerman;
	} cases[] = {
		{"9000", u"2.5", u"2,5"},
		{"5400", u"1.5", u"1,5"},
		{"900", u"0.25", u"0,25"},
		{"1800", u"0.5", u"0,5"},
		{"99000", u"27.5", u"27,5"},
		{"3600", u"1", u"1"},
		{"43200", u"12", u"12"},
	};
	// An always rule, because every window in the loop asks for capabilities again. 64 is 0x40,
	// which the other tests show drops the image part.
	BackendDouble backend("always\t" + BackendDouble::Escape("STATUS DETAIL") + "\t" +
		Reply("{\"capability_bits\":64}") + "\n" + kAnswerOk);
	ASSERT_TRUE(backend.Running());
	for (const bool inGerman : {false, true})
	{
		// The German locale exists only during the second pass and ends with it.
		std::unique_ptr<GermanLocale> german;
		if (inGerman)
		{
			german = std::make_unique<GermanLocale>();
			ASSERT_TRUE(german->IsOk()) << "scripts/setup generates de_DE.UTF-8";
		}
		for (const auto& c : cases)
		{
			SCOPED_TRACE(std::string(inGerman ? "de_DE " : "C ") + c.seconds);
			WriteSettingsFile(std::string("update_freq_incr=") + c.seconds + "\n");
			WindowPtr<Settings> window(new Settings(platform::SystemClock()));
			EXPECT_EQ(inGerman ? c.shownGerman : c.shownC, Text(window->m_update_freq_incr));
			// Counting before and after each Ok checks that this window sent exactly one save,
			// whatever the earlier windows sent.
			const size_t sent = backend.CountRequests("UPDATE SETTINGS ");
			Click(window->m_ok);
			ASSERT_EQ(sent + 1, backend.CountRequests("UPDATE SETTINGS ")) << WideToUtf8(RecordedBoxes().empty() ? u"" : RecordedBoxes().back().message);
			const std::string text = backend.RequestTexts().back();
			// The shown fraction is read back to the seconds it was loaded from, in both locales.
			EXPECT_NE(std::string::npos, text.find(std::string("\nupdate_freq_incr=") + c.seconds + "\n")) << text;
		}
	}
}

TEST_F(SettingsAndPathsWindows, GermanMessagesKeepTheirCaption)
{
	// The paths window's load is cut off, which produces the first, German error box.
	BackendDouble backend("once\t1GET BACKUP DIRS\tclose");
	ASSERT_TRUE(backend.Running());
	GermanLocale german;
	ASSERT_TRUE(german.IsOk());
	WindowPtr<ConfigPath> paths(new ConfigPath(platform::SystemClock()));
	WindowPtr<Settings> settings(new Settings(platform::SystemClock()));
	// Every volume is reported missing, so the letter Q is refused.
	settings->volumeProber = [](const std::string&) { return VolumeProbe::Missing; };
	SetText(settings->m_image_letters, u"Q");
	Click(settings->m_ok);
	ASSERT_EQ(2u, RecordedBoxes().size());
	EXPECT_EQ(u"Es ist ein Fehler aufgetreten. Momentan kann nichts gesichert werden.", RecordedBoxes()[0].message);
	EXPECT_EQ(u"Q ist kein Laufwerk", RecordedBoxes()[1].message);

	// A refused interval names itself; a save that reached no backend says so.
	SetText(settings->m_image_letters, u"C");
	settings->volumeProber = [](const std::string&) { return VolumeProbe::Opened; };
	// A negative day count is refused with the "not a number" message.
	SetText(settings->m_update_freq_full, u"-3");
	Click(settings->m_ok);
	ASSERT_EQ(3u, RecordedBoxes().size());
	EXPECT_EQ(u"Das Intervall für volle Backups \"-3\" ist keine Zahl", RecordedBoxes()[2].message);
	SetText(settings->m_update_freq_full, u"30");
	// The speed field accepts a number or "-"; -5 is neither.
	SetText(settings->m_local_speed, u"-5");
	Click(settings->m_ok);
	ASSERT_EQ(4u, RecordedBoxes().size());
	EXPECT_EQ(u"Die maximale Backupgeschwindigkeit im lokalen Netzwerk ist keine Zahl und nicht \"-\"",
		RecordedBoxes()[3].message);
	// Numbers too large for their setting name the allowed range; the backup
	// window's message shows its form below.
	static const struct
	{
		wxTextCtrl* GUISettings::*field;
		const char16_t* typed;
		const char16_t* restored;
		const char16_t* message;
	} refused[] = {
		{&GUISettings::m_local_speed, u"20000", u"-",
			u"Die maximale Backupgeschwindigkeit im lokalen Netzwerk muss zwischen 0 und 16383 MBit/s liegen oder \"-\" sein"},
		{&GUISettings::m_update_freq_incr, u"999999", u"12",
			u"Das Intervall für inkrementelle Backups muss zwischen 0 und 596523 Stunden liegen"},
		{&GUISettings::m_backup_window, u"8-17", u"1-7/0-24",
			u"Das Backupzeitfenster \"8-17\" ist ungültig\nWochentage und Tagesstunden, zum Beispiel 1-5/8-17"},
	};
	for (const auto& r : refused)
	{
		SetText(settings.get()->*r.field, r.typed);
		Click(settings->m_ok);
		ASSERT_FALSE(RecordedBoxes().empty());
		EXPECT_EQ(r.message, RecordedBoxes().back().message);
		SetText(settings.get()->*r.field, r.restored);
	}
	// Seven boxes so far: the paths error, Q, -3, -5 and the three range refusals.
	ASSERT_EQ(7u, RecordedBoxes().size());
	// With the backend stopped, the otherwise valid save reaches nothing. The German box names the
	// missing connection and the window stays open.
	backend.Stop();
	Click(settings->m_ok);
	ASSERT_EQ(8u, RecordedBoxes().size());
	EXPECT_EQ(u"Die Einstellungen konnten nicht gespeichert werden.\nKeine Verbindung zum Backupserver.\n\n"
		u"Ihre Änderungen sind noch im Fenster. Drücken Sie Ok, um es noch einmal zu versuchen.",
		RecordedBoxes()[7].message);
	EXPECT_TRUE(settings->IsShown());
	// Every box, from both windows, keeps the caption Wendro.
	for (const RecordedBox& box : RecordedBoxes())
		EXPECT_EQ(u"Wendro", box.caption);
}
