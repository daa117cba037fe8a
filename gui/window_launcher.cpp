#include "gui/window_launcher.h"

#include <type_traits>
#include <utility>

#include <wx/app.h>
#include <wx/window.h>

#include "gui/dialogs/config_path.h"
#include "gui/dialogs/info.h"
#include "gui/dialogs/logs.h"
#include "gui/dialogs/settings.h"
#include "gui/dialogs/setup_apply.h"
#include "gui/dialogs/setup_wizard.h"
#include "gui/dialogs/status.h"
#include "gui/tray_application.h"

namespace
{
	// A window made with no parent, whichever constructor it offers.
	template <class W>
	W* MakeWindow()
	{
		if constexpr (std::is_constructible<W, wxWindow*>::value)
			return new W(nullptr);
		else
			return new W();
	}

	template <class W>
	void RunModal()
	{
		W* window = MakeWindow<W>();
		wxTheApp->SetTopWindow(window);
		window->ShowModal();
		window->Destroy();
	}
}

void RunSettingsWindow()
{
	RunModal<Settings>();
}

void RunConfigPathWindow()
{
	RunModal<ConfigPath>();
}

void RunLogsWindow()
{
	RunModal<Logs>();
}

void RunSetupWizard()
{
	SetupWizard* wizard = MakeWindow<SetupWizard>();
	wxTheApp->SetTopWindow(wizard);
	wizard->ShowPage(wizard->GetFirstPage(), true);
	wizard->SetFocus();
	wizard->Raise();
	wizard->ShowModal();
	wizard->Destroy();
}

void RunApplyDefaultSetup()
{
	ApplyDefaultSetup();
}

void OpenInfoWindow(TrayApplication& tray)
{
	tray.windows.OpenInfo(tray);
}

void OpenStatusWindow(TrayApplication& tray)
{
	tray.windows.OpenStatus();
}
