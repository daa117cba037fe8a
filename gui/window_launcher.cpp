#include "gui/window_launcher.h"

#include <iostream>
#include <type_traits>
#include <utility>

#include <wx/app.h>
#include <wx/window.h>

#if __has_include("dialogs/settings.h")
#include "dialogs/settings.h"
#define WENDRO_HAVE_SETTINGS 1
#endif
#if __has_include("dialogs/config_path.h")
#include "dialogs/config_path.h"
#define WENDRO_HAVE_CONFIG_PATH 1
#endif
#if __has_include("dialogs/logs.h")
#include "dialogs/logs.h"
#define WENDRO_HAVE_LOGS 1
#endif
#if __has_include("dialogs/setup_wizard.h")
#include "dialogs/setup_wizard.h"
#define WENDRO_HAVE_SETUP_WIZARD 1
#endif
#if __has_include("dialogs/setup_choices.h")
#include "dialogs/setup_choices.h"
#define WENDRO_HAVE_SETUP_CHOICES 1
#endif
#if __has_include("dialogs/info.h")
#include "dialogs/info.h"
#define WENDRO_HAVE_INFO 1
#endif
#if __has_include("dialogs/status.h")
#include "dialogs/status.h"
#define WENDRO_HAVE_STATUS 1
#endif

namespace
{
	[[maybe_unused]] void NotAvailable(const char* window)
	{
		std::cerr << "The " << window << " window is not available yet." << std::endl;
	}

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
#ifdef WENDRO_HAVE_SETTINGS
	RunModal<Settings>();
#else
	NotAvailable("settings");
#endif
}

void RunConfigPathWindow()
{
#ifdef WENDRO_HAVE_CONFIG_PATH
	RunModal<ConfigPath>();
#else
	NotAvailable("backup paths");
#endif
}

void RunLogsWindow()
{
#ifdef WENDRO_HAVE_LOGS
	RunModal<Logs>();
#else
	NotAvailable("logs");
#endif
}

void RunSetupWizard()
{
#ifdef WENDRO_HAVE_SETUP_WIZARD
	SetupWizard* wizard = MakeWindow<SetupWizard>();
	wxTheApp->SetTopWindow(wizard);
	wizard->ShowPage(wizard->GetFirstPage(), true);
	wizard->SetFocus();
	wizard->Raise();
	wizard->ShowModal();
	wizard->Destroy();
#else
	NotAvailable("setup wizard");
#endif
}

void RunApplyDefaultSetup()
{
#ifdef WENDRO_HAVE_SETUP_CHOICES
	ApplyDefaultSetup();
#else
	NotAvailable("default setup");
#endif
}

void OpenInfoWindow()
{
#ifdef WENDRO_HAVE_INFO
	MakeWindow<Info>();
#else
	NotAvailable("information");
#endif
}

void OpenStatusWindow()
{
#ifdef WENDRO_HAVE_STATUS
	MakeWindow<Status>();
#else
	NotAvailable("status");
#endif
}
