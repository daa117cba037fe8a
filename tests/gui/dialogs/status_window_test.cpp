// The status, logs and information windows, built in this process on a
// private X display (toolkit_on_x.h) against the backend double.
// Message boxes go to a recorder; the status window's timer is stopped right
// after construction and its ticks are driven directly, so no test waits for
// the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/socket.h>
#include <wx/toplevel.h>

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/logs.h"
#include "gui/dialogs/status.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/tray_application.h"
#include "gui/wx_text.h"
#include "tests/gui/dialogs/toolkit_on_x.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	// One message box as it was requested, with the arguments of the showMessageBox call converted
	// to UTF-8.
	struct Box
	{
		std::string message;
		std::string caption;
		long style;
	};
	// Shared by every test in this file, filled by RecordBox and emptied in the fixture's SetUp.
	std::vector<Box> boxes;

	// Installed as showMessageBox. It answers wxOK at once, so code that waits on a box carries on
	// as if the user had dismissed it.
	int RecordBox(const wxString& message, const wxString& caption, long style)
	{
		boxes.push_back({message.utf8_string(), caption.utf8_string(), style});
		return wxOK;
	}

	std::string Label(const wxWindow* window) { return window->GetLabel().utf8_string(); }

	// A destroyed top-level window stays in wxTopLevelWindows until idle handling deletes it.
	// Tests check release after Settle with this function. The const_cast is there because Find
	// takes a non-const pointer.
	bool IsTopLevel(const wxWindow* window)
	{
		return wxTopLevelWindows.Find(const_cast<wxWindow*>(window)) != nullptr;
	}

	// Lets the toolkit handle what is pending, deferred deletions included.
	void Settle()
	{
		// Three rounds are used because events posted while one round is handled, such as a
		// deferred destroy, are only dealt with in the next round. Idle processing is where
		// pending top-level deletions happen.
		for (int i = 0; i < 3; ++i)
		{
			wxTheApp->Yield(true);
			wxTheApp->ProcessIdle();
		}
	}

	// Builds one line of the backend double's script. The rules are used in script order: each
	// request takes the next "once" rule, and the "always" form answers every request.
	std::string Rule(const std::string& command, const std::string& steps)
	{
		return "once\t" + command + "\t" + steps + "\n";
	}
	// The body is escaped before it goes into the script line, which is itself separated by tabs
	// and newlines.
	std::string Reply(const std::string& body) { return "reply:" + BackendDouble::Escape(body); }

	// Builds the STATUS DETAIL answer. The defaults describe an idle backend with no servers.
	// internet_connected is always true and capability_bits is always 0.
	struct DetailsJson
	{
		std::string lastBackup;
		int percent = 0;
		std::string job;
		std::string servers = "[]";
		int seenMs = 0;
		std::string internetStatus = "connected";
		long long etaMs = 0;

		std::string Text() const
		{
			// String fields are written between quotes exactly as given, and servers is inserted
			// as raw text, so callers must pass fragments that are already valid JSON.
			std::ostringstream out;
			out << "{\"last_backup_time\":\"" << lastBackup << "\",\"percent_done\":" << percent
				<< ",\"currently_running\":\"" << job << "\",\"servers\":" << servers
				<< ",\"time_since_last_lan_connection\":" << seenMs << ",\"internet_connected\":true"
				<< ",\"internet_status\":\"" << internetStatus << "\",\"eta_ms\":" << etaMs
				<< ",\"capability_bits\":0}";
			return out.str();
		}
	};

	const char* const kErrorText = "There was an error. Currently nothing can be backed up.";
}

// Each test gets a fresh program folder with password files from BeginWindowTest and records
// message boxes instead of showing them. savedBox_ takes the previous function when the fixture is
// constructed, before SetUp replaces it. TearDown runs Settle before restoring it, so boxes raised
// while deferred deletions run are still recorded.
class WindowsThree : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(TestSession().Ready());
		BeginWindowTest(folder_);
		boxes.clear();
		showMessageBox = RecordBox;
	}
	void TearDown() override
	{
		Settle();
		showMessageBox = savedBox_;
		EndWindowTest();
	}

	std::string File(const std::string& name) const { return folder_.File(name); }

	// A status window whose ticks the test drives.
	Status* OpenStatus()
	{
		// The constructor already makes the first refresh. Stopping the timer at once means only
		// explicit Notify calls refresh after that, which keeps request counts and retry counts
		// exact.
		Status* window = new Status(platform::SystemClock());
		window->Stop();
		return window;
	}

private:
	TempFolder folder_;
	MessageBoxFunction savedBox_ = showMessageBox;
};

// Status window.

TEST_F(WindowsThree, StatusFirstFailedRefreshGivesUpAtOnce)
{
	// No backend double is running, so the constructor's first refresh fails. That alone gives up,
	// without the 60 retries: one box, hidden window, stopped timer.
	Status* window = new Status(platform::SystemClock());  // nothing listens
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0].message, kErrorText);
	EXPECT_EQ(boxes[0].caption, "Wendro");
	EXPECT_EQ(boxes[0].style, wxOK | wxICON_ERROR);
	EXPECT_TRUE(window->GaveUp());
	EXPECT_FALSE(window->IsShown());
	EXPECT_FALSE(window->IsRunning());
	// Settle lets the deferred release happen. No further ticks run, so the box count stays at
	// one.
	Settle();
	EXPECT_FALSE(IsTopLevel(window)) << "a window that gave up is released";
	EXPECT_EQ(boxes.size(), 1u);
}

// Each case pairs one backend answer with the labels it must produce. 5400000 ms is 1 hour plus
// 1800000 ms, which reads "1 hour 30 minutes". 30000 ms is under a minute, so the duration text is
// empty and only "ETA: Approx. " remains. eta_ms 0 gives no ETA text at all. percent -1 shows
// "Indexing.", and an empty job shows "Idle." with the gauge hidden. An empty backup time or an
// empty server list leaves those labels empty.
TEST_F(WindowsThree, StatusShowsJobServersAndInternetStatus)
{
	static const struct
	{
		const char* name;
		DetailsJson json;
		const char* status;
		const char* eta;
		bool gaugeShown;
		int gaugeValue;
		const char* lastBackup;
		const char* serversCaption;
		const char* servers;
		const char* internet;
	} cases[] = {
		{"running with two servers",
			{"2026-12-15 09:00", 42, "INCR",
				R"([{"name":"alpha","internet_connection":true},{"name":"beta","internet_connection":false}])",
				125000, "connected_local", 5400000},
			"Incremental file backup running. 42% done. ", "ETA: Approx. 1 hour 30 minutes", true, 42,
			"Last backup on 2026-12-15 09:00", "Servers:", "alpha (Internet: Yes)\nbeta (Internet: No)",
			"Connected to local Wendro server.\nNot trying to connect to Internet server.\nLocal server last seen 2 minutes ago."},
		{"indexing, no estimate",
			{"", -1, "FULL", "[]", 0, "error:timeout", 0},
			"Full file backup running. Indexing. ", "", true, 0, "", "", "", "Error: timeout"},
		{"estimate of a minute or less",
			{"", 7, "R_INCR", "[]", 0, "connected", 30000},
			"Resumed incremental file backup running. 7% done. ", "ETA: Approx. ", true, 7, "", "", "",
			"Connected to Internet server"},
		{"idle",
			{"2026-12-14 22:00", 0, "", R"([{"name":"home","internet_connection":false}])", 0, "no_server", 0},
			"Idle.", "", false, 0, "Last backup on 2026-12-14 22:00", "Servers:", "home (Internet: No)",
			"No Internet server configured."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		BackendDouble backend(Rule("STATUS DETAIL", Reply(c.json.Text())));
		ASSERT_TRUE(backend.Running());
		Status* window = OpenStatus();
		EXPECT_TRUE(boxes.empty());
		EXPECT_TRUE(window->IsShown());
		EXPECT_EQ(window->GetTitle().utf8_string(), "Status");
		EXPECT_EQ(Label(window->statusLabel), c.status);
		EXPECT_EQ(Label(window->etaLabel), c.eta);
		EXPECT_EQ(window->progressGauge->IsShown(), c.gaugeShown);
		// For a negative percent the gauge is shown but its value is not checked.
		if (c.json.percent >= 0)
		{
			EXPECT_EQ(window->progressGauge->GetValue(), c.gaugeValue);
		}
		EXPECT_EQ(Label(window->lastBackupLabel), c.lastBackup);
		EXPECT_EQ(Label(window->serversCaption), c.serversCaption);
		EXPECT_EQ(Label(window->serversLabel), c.servers);
		EXPECT_EQ(Label(window->spacerLabel), "");
		EXPECT_EQ(Label(window->internetCaption), "Internet connection status:");
		EXPECT_EQ(Label(window->internetStatusLabel), c.internet);
		// Exactly one request was sent, carrying the password "S" that BeginWindowTest wrote to
		// pw.txt.
		EXPECT_EQ(backend.Requests(), std::vector<std::string>{BackendDouble::Frame("STATUS DETAIL#pw=S")});
		// Each case's window is destroyed and released before the next case starts its own backend
		// double.
		window->Destroy();
		Settle();
	}
}

TEST_F(WindowsThree, StatusOpensRunningAndEachWindowHasItsOwnTimer)
{
	const std::string idle = DetailsJson{}.Text();
	// The "always" rule answers every request, so both windows' running timers can refresh as
	// often as they like.
	BackendDouble backend("always\tSTATUS DETAIL\t" + Reply(idle));
	ASSERT_TRUE(backend.Running());
	Status* first = new Status(platform::SystemClock());
	Status* second = new Status(platform::SystemClock());
	EXPECT_NE(first, second);
	EXPECT_TRUE(first->IsRunning());
	EXPECT_TRUE(second->IsRunning());
	// Windows built directly, not through OpenStatus, keep their timer running: one tick per
	// second and a retry budget that starts at 60.
	EXPECT_EQ(first->GetInterval(), 1000);
	EXPECT_EQ(first->RetryCounter(), 60);
	first->Close(false);  // the close box: hidden, stopped and released
	EXPECT_FALSE(first->IsShown());
	EXPECT_FALSE(first->IsRunning());
	const size_t before = backend.Requests().size();
	// The closed window has not been deleted yet, so a direct Notify still reaches it. Its refresh
	// looks at visibility first and sends nothing.
	first->Notify();
	EXPECT_EQ(backend.Requests().size(), before) << "a hidden window asks nothing";
	EXPECT_TRUE(second->IsRunning());
	// second is stopped before Settle so its timer cannot tick during the idle rounds. It stays
	// top-level, while first has been released.
	second->Stop();
	Settle();
	EXPECT_FALSE(IsTopLevel(first));
	EXPECT_TRUE(IsTopLevel(second));
	second->Destroy();
}

TEST_F(WindowsThree, StatusRedrawsOnlyWhenTheShownMinuteChanges)
{
	// The three answers differ only in eta_ms: 125000 and 130000 are both 2 whole minutes, while
	// 180000 is 3.
	DetailsJson json{"", 10, "INCR", "[]", 0, "connected", 125000};
	std::string script = Rule("STATUS DETAIL", Reply(json.Text()));
	json.etaMs = 130000;
	script += Rule("STATUS DETAIL", Reply(json.Text()));
	json.etaMs = 180000;
	script += Rule("STATUS DETAIL", Reply(json.Text()));
	BackendDouble backend(script);
	ASSERT_TRUE(backend.Running());
	Status* window = OpenStatus();
	EXPECT_EQ(Label(window->etaLabel), "ETA: Approx. 2 minutes");

	// A marker the window would overwrite on a redraw.
	window->statusLabel->SetLabel("marker");
	// The answer compares equal to the shown one, so no label is rewritten and the marker
	// survives. A success keeps the retry counter at 60.
	window->Notify();  // 130 s: same whole minutes
	EXPECT_EQ(Label(window->statusLabel), "marker");
	EXPECT_EQ(window->RetryCounter(), 60);
	window->Notify();  // 180 s
	EXPECT_EQ(Label(window->statusLabel), "Incremental file backup running. 10% done. ");
	EXPECT_EQ(Label(window->etaLabel), "ETA: Approx. 3 minutes");
	window->Destroy();
}

namespace
{
	std::vector<std::string> asserts;
	void RecordAssert(const wxString&, int, const wxString&, const wxString& cond, const wxString& msg)
	{
		asserts.push_back((cond + ": " + msg).utf8_string());
	}
}

TEST_F(WindowsThree, StatusProgressAboveTheGaugeRangeFillsTheGauge)
{
	// The backend's number is not bounded; the toolkit refuses (and asserts
	// on) a gauge value above the range.
	BackendDouble backend(Rule("STATUS DETAIL", Reply(DetailsJson{"", 150, "INCR", "[]", 0, "connected", 0}.Text())));
	ASSERT_TRUE(backend.Running());
	asserts.clear();
	// RecordAssert replaces the environment's FailOnAssert just for construction, so any toolkit
	// assertion is listed rather than failing the test by itself. The handler is restored before
	// any check runs.
	const wxAssertHandler_t saved = wxSetAssertHandler(RecordAssert);
	Status* window = OpenStatus();
	wxSetAssertHandler(saved);
	// gtest streams the message only when the check fails, so front() is only reached when the
	// vector is not empty.
	EXPECT_TRUE(asserts.empty()) << asserts.front();
	EXPECT_TRUE(window->IsShown());
	// The gauge is filled at 100 while the label still shows the backend's 150.
	EXPECT_EQ(window->progressGauge->GetValue(), 100);
	EXPECT_EQ(Label(window->statusLabel), "Incremental file backup running. 150% done. ");
	window->Destroy();
}

TEST_F(WindowsThree, StatusGivesUpAfterSixtyFailedRefreshesInARow)
{
	const std::string ok = Reply(DetailsJson{"", 0, "FULL", "[]", 0, "connected", 0}.Text());
	// Start, 30 failures, one success, then nothing but failures.
	std::string script = Rule("STATUS DETAIL", ok);
	for (int i = 0; i < 30; ++i)
		script += Rule("STATUS DETAIL", "close");
	script += Rule("STATUS DETAIL", ok);
	BackendDouble backend(script);
	ASSERT_TRUE(backend.Running());
	Status* window = OpenStatus();
	ASSERT_TRUE(window->IsShown());
	const std::string shown = Label(window->statusLabel);

	for (int i = 0; i < 30; ++i)
		window->Notify();
	EXPECT_EQ(window->RetryCounter(), 30);
	// A failed refresh replaces the status text and hides the gauge without raising a box.
	EXPECT_EQ(Label(window->statusLabel), "Cannot connect to backup server") << "a failed refresh says so";
	EXPECT_FALSE(window->progressGauge->IsShown());
	window->Notify();
	EXPECT_EQ(window->RetryCounter(), 60) << "one success restarts the count";
	// The failure text had replaced the status, so an answer equal to the last good one still
	// redraws.
	EXPECT_EQ(Label(window->statusLabel), shown) << "the same answer as before is shown again";
	EXPECT_TRUE(window->progressGauge->IsShown());

	for (int i = 0; i < 59; ++i)
		window->Notify();
	EXPECT_TRUE(boxes.empty());
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ(window->RetryCounter(), 1);
	window->Notify();  // the 60th failure in a row
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0].message, kErrorText);
	EXPECT_EQ(boxes[0].caption, "Wendro");
	EXPECT_TRUE(window->GaveUp());
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(backend.Requests().size(), 1u + 30u + 1u + 60u);
	Settle();
	EXPECT_FALSE(IsTopLevel(window));
}

TEST_F(WindowsThree, StatusClosedWhileARefreshWaitsIsReleasedAfterIt)
{
	// The second answer takes longer than a tick, so the window's own timer
	// fires inside that refresh; the window is closed meanwhile.
	const std::string ok = Reply(DetailsJson{"", 5, "INCR", "[]", 0, "connected", 0}.Text());
	// The second answer is delayed by 1400 ms, longer than the 1000 ms tick, so the window's own
	// timer fires while that refresh waits.
	BackendDouble backend(Rule("STATUS DETAIL", ok) + Rule("STATUS DETAIL", "delay:1400\t" + ok));
	ASSERT_TRUE(backend.Running());
	Status* window = new Status(platform::SystemClock());
	ASSERT_TRUE(window->IsRunning());
	// CallAfter queues the Close until events are next handled. The delayed refresh runs the event
	// loop, so the Close and a timer tick both happen inside the Notify below.
	window->GUIStatus::CallAfter([window] { window->Close(false); });
	window->Notify();  // waits ~1.4 s with the event loop running
	EXPECT_FALSE(window->IsShown());
	EXPECT_FALSE(window->IsRunning()) << "the tick inside the refresh found the window hidden";
	EXPECT_EQ(backend.Requests().size(), 2u);
	Settle();
	// The close inside the refresh only becomes a release after the refresh has returned; Settle
	// then deletes the window.
	EXPECT_FALSE(IsTopLevel(window));
	EXPECT_TRUE(boxes.empty());
}

// Logs window.

namespace
{
	// Builds the command event a control sends when the user acts, with the control's id and event
	// object and the selection as its int. It is processed synchronously through the control's
	// handler chain. It does not change the control's own selection, so tests call SetSelection
	// first.
	void SendCommand(wxWindow* source, wxEventType type, int selection)
	{
		wxCommandEvent event(type, source->GetId());
		event.SetEventObject(source);
		event.SetInt(selection);
		source->GetEventHandler()->ProcessEvent(event);
	}
}

TEST_F(WindowsThree, LogsWithoutBackendShowsErrorBoxOnceAndNeverOpens)
{
	// With no backend the constructor fails to fetch the log points: it raises one box and marks
	// the window closed by error.
	Logs* window = new Logs(platform::SystemClock());
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0].message, kErrorText);
	EXPECT_EQ(boxes[0].caption, "Wendro");
	EXPECT_TRUE(window->ClosedByError());
	EXPECT_FALSE(window->IsShown());
	EXPECT_EQ(window->logPointList->GetCount(), 0u);
	// ShowModal returns wxID_CANCEL at once, without showing the window and without a second box.
	EXPECT_EQ(window->ShowModal(), wxID_CANCEL);
	EXPECT_EQ(boxes.size(), 1u);
	window->Destroy();
}

TEST_F(WindowsThree, LogsEmptyLogPointListOpensWindow)
{
	// An empty reply gives an empty list, and the window still opens.
	BackendDouble backend(Rule("GET LOGPOINTS", "reply:"));
	ASSERT_TRUE(backend.Running());
	Logs* window = new Logs(platform::SystemClock());
	EXPECT_TRUE(boxes.empty());
	EXPECT_FALSE(window->ClosedByError());
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ(window->GetTitle().utf8_string(), "Logs");
	EXPECT_EQ(window->GetSize(), wxSize(703, 522));
	EXPECT_EQ(window->logPointList->GetCount(), 0u);
	ASSERT_EQ(window->filterChoice->GetCount(), 3u);
	EXPECT_EQ(window->filterChoice->GetString(1).utf8_string(), "Warnings");
	EXPECT_EQ(window->filterChoice->GetSelection(), 0);

	window->filterChoice->SetSelection(2);
	// A filter change with no log point selected sends no request.
	SendCommand(window->filterChoice, wxEVT_COMMAND_CHOICE_SELECTED, 2);
	EXPECT_EQ(backend.Requests().size(), 1u) << "no log point selected: nothing sent";
	window->Destroy();
}

TEST_F(WindowsThree, LogsSelectionFetchesLinesAtTheFilterLevel)
{
	// Log points arrive as "id-name" lines. The list shows only the names, and the id is used in
	// requests: selecting index 1 asks for logid=7. Log data lines carry a number before the dash.
	// A line with no dash shows as an empty line, which is where the blank line in the expected
	// text comes from.
	BackendDouble backend(
		Rule("GET LOGPOINTS", Reply("3-Backup of today\n7-Backup of yesterday\n")) +
		Rule("GET LOGDATA", Reply("0-Started\nno dash here\n2-Finished")) +
		Rule("GET LOGDATA", Reply("2-Finished\n")));
	ASSERT_TRUE(backend.Running());
	Logs* window = new Logs(platform::SystemClock());
	ASSERT_EQ(window->logPointList->GetCount(), 2u);
	EXPECT_EQ(window->logPointList->GetString(1).utf8_string(), "Backup of yesterday");

	// Setting the filter without an event fetches nothing. The list event below reads the current
	// filter index and sends it as loglevel=1.
	window->filterChoice->SetSelection(1);  // "Warnings", no event yet
	window->logPointList->SetSelection(1);
	SendCommand(window->logPointList, wxEVT_COMMAND_LISTBOX_SELECTED, 1);
	EXPECT_EQ(window->logText->GetValue().utf8_string(), "Started\r\n\r\nFinished\r\n");

	window->filterChoice->SetSelection(2);
	SendCommand(window->filterChoice, wxEVT_COMMAND_CHOICE_SELECTED, 2);
	EXPECT_EQ(window->logText->GetValue().utf8_string(), "Finished\r\n");

	// Nothing more scripted: a failed fetch says so in the text, no box.
	SendCommand(window->filterChoice, wxEVT_COMMAND_CHOICE_SELECTED, 2);
	EXPECT_EQ(window->logText->GetValue().utf8_string(), "The log could not be loaded.\nNo connection to backup server.");
	EXPECT_TRUE(boxes.empty());

	const std::vector<std::string> requests = backend.Requests();
	// The failed fetch was still sent, which makes four requests. Logs requests carry "C" from
	// pw_change.txt, not the status password.
	ASSERT_EQ(requests.size(), 4u);
	EXPECT_EQ(requests[0], BackendDouble::Frame("GET LOGPOINTS#pw=C"));
	EXPECT_EQ(requests[1], BackendDouble::Frame("GET LOGDATA#pw=C&logid=7&loglevel=1"));
	EXPECT_EQ(requests[2], BackendDouble::Frame("GET LOGDATA#pw=C&logid=7&loglevel=2"));

	// Exit only hides the window, so the test still destroys it.
	SendCommand(window->exitButton, wxEVT_COMMAND_BUTTON_CLICKED, 0);
	EXPECT_FALSE(window->IsShown()) << "Exit closes the window";
	window->Destroy();
}

// Information window.

TEST_F(WindowsThree, InfoShowsLanguageTextVersionLogoAndIcon)
{
	// The program folder gets both text files, the logo and the icon. tray.languageCode "de" then
	// selects info_de.txt.
	WriteFileText(File("info.txt"), "General text");
	WriteFileText(File("info_de.txt"), "Deutscher Text: Grüße");
	ASSERT_TRUE(CopyFileTo(WENDRO_SOURCE_DIR "/resources/logo1.png", File("logo1.png")));
	ASSERT_TRUE(CopyFileTo(WENDRO_SOURCE_DIR "/resources/icons/backup-ok.ico", File("backup-ok.ico")));
	TrayApplication tray(platform::SystemClock());
	tray.languageCode = "de";
	Info* window = new Info(tray);
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ(window->GetTitle().utf8_string(), "Informations");
	EXPECT_EQ(window->infoText->GetValue().utf8_string(), "Deutscher Text: Grüße");
	EXPECT_FALSE(window->infoText->IsEditable());
	EXPECT_EQ(Label(window->versionText), "    1.4.11");
	EXPECT_EQ(Label(window->versionLabel), "Version:");
	EXPECT_TRUE(window->logo->GetBitmap().IsOk());
	EXPECT_FALSE(window->GetIcons().IsEmpty()) << "the title bar shows the icon the other windows show";
	// Nothing cut off: the fixed 420 x 265 is too small for the 370 x 400 text.
	const wxRect client(wxPoint(0, 0), window->GetClientSize());
	EXPECT_TRUE(client.Contains(window->okButton->GetRect())) << "Ok is visible";
	EXPECT_TRUE(client.Contains(window->infoText->GetRect())) << "the text is whole";
	EXPECT_GE(window->GetSize().x, 420);
	EXPECT_GE(window->GetSize().y, 265);
	// Ok closes the window with no explicit Destroy. Settle alone releases it.
	SendCommand(window->okButton, wxEVT_COMMAND_BUTTON_CLICKED, 0);
	EXPECT_TRUE(boxes.empty());
	Settle();
	EXPECT_FALSE(IsTopLevel(window)) << "a closed information window is freed";
}

TEST_F(WindowsThree, InfoWithoutFilesOpensEmpty)
{
	const TrayApplication tray(platform::SystemClock());
	// With no text files, no logo and no icon in the folder, the window still opens with an empty
	// read-only text and raises no box.
	Info* window = new Info(tray);  // no texts, no logo
	EXPECT_TRUE(window->IsShown());
	EXPECT_EQ(window->infoText->GetValue().utf8_string(), "");
	EXPECT_FALSE(window->infoText->IsEditable());
	EXPECT_TRUE(boxes.empty());
	window->Destroy();
}

TEST_F(WindowsThree, WindowsOpenWithoutIconFile)
{
	// The program folder has no backup-ok.ico, and both windows must still open without a box.
	BackendDouble backend(Rule("STATUS DETAIL", Reply(DetailsJson{}.Text())) + Rule("GET LOGPOINTS", Reply("1-A\n")));
	ASSERT_TRUE(backend.Running());
	Status* status = OpenStatus();
	EXPECT_TRUE(status->IsShown());
	Logs* logs = new Logs(platform::SystemClock());
	EXPECT_TRUE(logs->IsShown());
	EXPECT_TRUE(boxes.empty());
	status->Destroy();
	logs->Destroy();
}

TEST_F(WindowsThree, WindowsTakeTheIconFromTheProgramDirectory)
{
	// With backup-ok.ico in the program folder, the Status and Logs windows both get a title-bar
	// icon.
	ASSERT_TRUE(CopyFileTo(WENDRO_SOURCE_DIR "/resources/icons/backup-ok.ico", File("backup-ok.ico")));
	BackendDouble backend(Rule("STATUS DETAIL", Reply(DetailsJson{}.Text())) + Rule("GET LOGPOINTS", Reply("1-A\n")));
	ASSERT_TRUE(backend.Running());
	Status* status = OpenStatus();
	EXPECT_FALSE(status->GetIcons().IsEmpty());
	Logs* logs = new Logs(platform::SystemClock());
	EXPECT_FALSE(logs->GetIcons().IsEmpty());
	status->Destroy();
	logs->Destroy();
}
