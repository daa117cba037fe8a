// setup_wizard_driver: runs the setup wizard as the mode "setupWizard" does
// (RunSetupWizard of the tray program's launcher) and reports what it shows,
// so a test can drive it with real X input (xdotool) from outside:
//
//   setup_wizard_driver <program dir/>
//
// Lines on standard output:
//   "widget <name> <x> <y>"  once the wizard shows, and again after it moved:
//       the screen point to click for file0..file2, volume0..volume2, letters,
//       back, finish, cancel (the last line of a name counts)
//   "state file=<n> volume=<n> letters=<text> enabled=<0|1> back=<0|1>"  at
//       the start and after every change (enabled: the letters field; back:
//       the "< Back" button)
//   "paths window: <title>" and "widget abort <x> <y>"  once the backup-paths
//       window shows
//   "box <message>"  when a message box is about to show (its lines joined by
//       "|"); the real box shows after it
//   "wizard closed"  after the wizard's modal run; then the driver ends as the
//       mode does (exit code 255)
// The reporter only reads and prints, so it never blocks the loops it runs in.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <iostream>
#include <string>

#include "common/string_util.h"
#include "gui/dialogs/config_path.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/dialogs/setup_wizard.h"
#include "gui/program_dir.h"
#include "gui/window_launcher.h"

namespace
{
	template <class W>
	W* ShownWindow()
	{
		for (wxWindow* window : wxTopLevelWindows)
		{
			W* found = dynamic_cast<W*>(window);
			if (found != nullptr && found->IsShown())
				return found;
		}
		return nullptr;
	}

	void PrintWidget(const char* name, wxWindow* window)
	{
		const wxRect rect = window->GetScreenRect();
		// Radio buttons react on their indicator and label; the left part has both.
		const int x = rect.x + std::min(12, rect.width / 2);
		std::cout << "widget " << name << " " << x << " " << rect.y + rect.height / 2 << std::endl;
	}

	MessageBoxFunction realMessageBox = nullptr;

	int ReportedMessageBox(const wxString& message, const wxString& caption, long style)
	{
		std::string line = message.utf8_string();
		for (char& c : line)
			if (c == '\n')
				c = '|';
		std::cout << "box " << line << std::endl;
		return realMessageBox(message, caption, style);
	}

	class Reporter : public wxTimer
	{
	public:
		void Notify() override
		{
			if (SetupWizard* wizard = ShownWindow<SetupWizard>())
			{
				// Again whenever the window manager has moved the wizard.
				const wxRect letters = wizard->m_letters->GetScreenRect();
				if (letters.width > 0 && letters != wizardReportedAt_)
				{
					wizardReportedAt_ = letters;
					PrintWidget("file0", wizard->m_fileAll);
					PrintWidget("file1", wizard->m_fileUserFiles);
					PrintWidget("file2", wizard->m_fileManual);
					PrintWidget("volume0", wizard->m_volumeSystem);
					PrintWidget("volume1", wizard->m_volumeAll);
					PrintWidget("volume2", wizard->m_volumeManual);
					PrintWidget("letters", wizard->m_letters);
					PrintWidget("back", wizard->FindWindow(wxID_BACKWARD));
					PrintWidget("finish", wizard->FindWindow(wxID_FORWARD));
					PrintWidget("cancel", wizard->FindWindow(wxID_CANCEL));
				}
				const std::string state = "state file=" + std::to_string(wizard->FileChoice()) +
					" volume=" + std::to_string(wizard->VolumeChoice()) + " letters=" + WideToUtf8(wizard->Letters()) +
					" enabled=" + (wizard->m_letters->IsEnabled() ? "1" : "0") +
					" back=" + (wizard->FindWindow(wxID_BACKWARD)->IsEnabled() ? "1" : "0");
				if (state != lastState_)
				{
					lastState_ = state;
					std::cout << state << std::endl;
				}
			}
			if (ConfigPath* paths = ShownWindow<ConfigPath>())
			{
				if (!pathsReported_ && paths->m_abort->GetScreenRect().width > 0)
				{
					pathsReported_ = true;
					std::cout << "paths window: " << paths->GetTitle().utf8_string() << std::endl;
					PrintWidget("abort", paths->m_abort);
				}
			}
		}

	private:
		wxRect wizardReportedAt_;
		bool pathsReported_ = false;
		std::string lastState_;
	};

	class DriverApp : public wxApp
	{
	public:
		bool OnInit() override
		{
			if (argc < 2)
				return false;
			programDirUtf8 = argv[1].utf8_string();
			programDir = Utf8ToWide(programDirUtf8);
			wxImage::AddHandler(new wxICOHandler);
			realMessageBox = showMessageBox;
			showMessageBox = ReportedMessageBox;
			Reporter reporter;
			reporter.Start(100);
			RunSetupWizard(platform::SystemClock());
			reporter.Stop();
			std::cout << "wizard closed" << std::endl;
			wxExit();
			return false;
		}
	};
}

wxIMPLEMENT_APP(DriverApp);
