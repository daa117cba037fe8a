#include "gui/window_launcher.h"

#include <string>
#include <utility>

#include <wx/app.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "gui/dialogs/config_path.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/logs.h"
#include "gui/dialogs/settings.h"
#include "gui/dialogs/setup_apply.h"
#include "gui/dialogs/setup_wizard.h"
#include "gui/dialogs/status.h"
#include "gui/tray_application.h"
#include "platform/single_instance.h"
#include "platform/standard_output.h"

namespace
{
	// A window made with no parent, its exchanges waiting on clock.
	template <class W>
	W* MakeWindow(platform::Clock& clock)
	{
		return new W(clock);
	}

	// How often the open window looks for later starts asking for it.
	constexpr int kRaiseCheckMs = 250;

	// Brings the window to the front whenever a later start of its kind asks.
	class RaiseOnRequest : public wxTimer
	{
	public:
		RaiseOnRequest(wxTopLevelWindow& window, platform::SingleInstance& instance)
			: window_(window), instance_(instance)
		{
		}
		void Notify() override
		{
			if (instance_.TakeRaiseRequests() && window_.IsShown())
				window_.Raise();
		}

	private:
		wxTopLevelWindow& window_;
		platform::SingleInstance& instance_;
	};

	// kind: the window's mode word. The first start of a kind holds its lock
	// and opens the window; a later one, while that window is open, asks it to
	// come to the front and ends, so two windows never send conflicting
	// changes.
	template <class W>
	void RunModal(const char* kind, platform::Clock& clock)
	{
		platform::SingleInstance instance(platform::RuntimeDirectory(),
			"wendro-" + std::to_string(platform::DesktopUserId()) + "-" + kind);
		if (!instance.Acquire())
		{
			if (!instance.AskHolderToRaise())
				platform::WriteStandardOutput(std::string("The ") + kind + " window is being opened already.\n");
			return;
		}
		instance.Listen();
		W* window = MakeWindow<W>(clock);
		wxTheApp->SetTopWindow(window);
		RaiseOnRequest raiser(*window, instance);
		raiser.Start(kRaiseCheckMs);
		window->ShowModal();
		raiser.Stop();
		window->Destroy();
	}
}

void RunSettingsWindow(platform::Clock& clock)
{
	RunModal<Settings>("settings", clock);
}

void RunConfigPathWindow(platform::Clock& clock)
{
	RunModal<ConfigPath>("paths", clock);
}

void RunLogsWindow(platform::Clock& clock)
{
	RunModal<Logs>("logs", clock);
}

void RunSetupWizard(platform::Clock& clock)
{
	SetupWizard* wizard = MakeWindow<SetupWizard>(clock);
	wxTheApp->SetTopWindow(wizard);
	wizard->ShowPage(wizard->GetFirstPage(), true);
	wizard->SetFocus();
	wizard->Raise();
	wizard->ShowModal();
	wizard->Destroy();
}

void RunApplyDefaultSetup(platform::Clock& clock)
{
	ApplyDefaultSetup(clock);
}

void OpenInfoWindow(TrayApplication& tray)
{
	tray.windows.OpenInfo(tray);
}

void OpenStatusWindow(TrayApplication& tray)
{
	tray.windows.OpenStatus(tray.clock);
}
