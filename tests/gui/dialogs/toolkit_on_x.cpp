/*
 * Sets up one private X display and one wxWidgets application for the whole test program, through
 * a gtest global environment registered during static initialization. SetUp starts the X session
 * and exports its variables before the toolkit starts, so the toolkit connects to that display. It
 * then starts the application with a main loop that is never run, initializes sockets and image
 * handlers, and sends toolkit assertions, message boxes and directory picks to recorders. Tests
 * read those recorders through the free functions, call BeginWindowTest and EndWindowTest around
 * each window test to reset program-folder and backend state, and use PumpEvents to let time pass
 * with events handled.
 */
#include "tests/gui/dialogs/toolkit_on_x.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/socket.h>

#include "common/string_util.h"
#include "gui/backend_connection.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/wx_text.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"

namespace
{
	std::vector<RecordedBox> boxes;
	std::u16string pickerAnswer;
	int pickerCalls = 0;
	std::u16string pickerMessage;
	std::u16string pickerStart;

	int RecordBox(const wxString& message, const wxString& caption, long style)
	{
		boxes.push_back({FromWxString(message), FromWxString(caption), style});
		return wxOK;
	}

	// Records the message and start path of every call. With no answer set it returns false, as if
	// cancelled; otherwise it writes the answer into path and returns true.
	bool StandInPicker(wxWindow*, const wxString& message, wxString* path)
	{
		++pickerCalls;
		pickerMessage = FromWxString(message);
		pickerStart = FromWxString(*path);
		if (pickerAnswer.empty())
			return false;
		*path = ToWxString(pickerAnswer);
		return true;
	}

	void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
	{
		ADD_FAILURE() << "toolkit assertion " << cond.utf8_str().data() << " " << msg.utf8_str().data() << " in "
					  << func.utf8_str().data() << " at " << file.utf8_str().data() << ":" << line;
	}

	// The toolkit's application with a main loop that is never run: window
	// code that asks for the main loop (a status window's attention request)
	// finds one, as in the program.
	class TestApp : public wxApp
	{
	public:
		void MakeMainLoop()
		{
			// The loop is created and made active but never run, so code that looks up the active
			// loop finds one.
			m_mainLoop = CreateMainLoop();
			wxEventLoopBase::SetActive(m_mainLoop);
		}
	};

	class XEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			session_ = std::make_unique<XSession>();
			ASSERT_TRUE(session_->Ready()) << session_->Error();
#ifdef WENDRO_X_WINDOW_MANAGER
			ASSERT_TRUE(session_->StartWindowManager()) << session_->Error();
#endif
			// Set before wxEntryStart, because the toolkit reads the display from the environment
			// when it starts.
			for (const auto& variable : session_->Environment())
				setenv(variable.first.c_str(), variable.second.c_str(), 1);
			wxSetAssertHandler(FailOnAssert);
			TestApp* app = new TestApp;
			wxApp::SetInstance(app);
			// Kept static so they stay valid after SetUp returns, because the application holds on
			// to argv.
			static int argc = 1;
			static char name[] = "toolkit_on_x_test";
			static char* argv[] = {name, nullptr};
			ASSERT_TRUE(wxEntryStart(argc, argv));
			ASSERT_TRUE(wxTheApp->CallOnInit());
			app->MakeMainLoop();
			ASSERT_TRUE(wxSocketBase::Initialize());
			wxLog::SetLogLevel(wxLOG_FatalError);
			wxImage::AddHandler(new wxPNGHandler);
			wxImage::AddHandler(new wxICOHandler);
			showMessageBox = RecordBox;
			pickDirectory = StandInPicker;
		}
		void TearDown() override
		{
			// An ASSERT failure in SetUp can return before the application exists, so shutdown
			// only runs when it was started.
			if (wxTheApp != nullptr)
			{
				wxSocketBase::Shutdown();
				wxTheApp->OnExit();
				wxEntryCleanup();
			}
			session_.reset();
		}

		const XSession& Session() const { return *session_; }

	private:
		std::unique_ptr<XSession> session_;
	};

	// Registered during static initialization, before main runs the tests. gtest owns the
	// environment from then on.
	XEnvironment* const environment = new XEnvironment;
	::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(environment);
}

std::vector<RecordedBox>& RecordedBoxes() { return boxes; }
void ClearRecordedBoxes() { boxes.clear(); }

const XSession& TestSession() { return environment->Session(); }

void AnswerDirectoryPicker(const std::u16string& path) { pickerAnswer = path; }
int DirectoryPickerCalls() { return pickerCalls; }
std::u16string DirectoryPickerMessage() { return pickerMessage; }
std::u16string DirectoryPickerStart() { return pickerStart; }

void PumpEvents(int ms)
{
	// The do-while handles pending events at least once even when ms is 0, with 5 ms pauses so the
	// wait does not spin.
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	do
	{
		wxTheApp->ProcessPendingEvents();
		wxTheApp->Yield(true);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	} while (std::chrono::steady_clock::now() < end);
}

void BeginWindowTest(const TempFolder& programFolder)
{
	// The trailing slash is needed because file names are appended directly to this path. The
	// password files hold "S" and "C", which appear in requests as pw=S and pw=C, and forgetting
	// cached passwords makes the next connection read them again.
	programDirUtf8 = programFolder.path() + "/";
	programDir = Utf8ToWide(programDirUtf8);
	WriteFileText(programFolder.File("pw.txt"), "S");
	WriteFileText(programFolder.File("pw_change.txt"), "C");
	ForgetBackendPasswords();
	// Both exchange flags are reset so that a busy or failed exchange left by an earlier test does
	// not change how the next window behaves.
	exchangeBusy = false;
	lastExchangeFailed = false;
	ClearRecordedBoxes();
}

void EndWindowTest()
{
	ForgetBackendPasswords();
	programDirUtf8.clear();
	programDir.clear();
}
