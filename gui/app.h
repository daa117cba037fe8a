// The tray program's application object and its hidden frame. MyApp::OnInit
// either runs one argument mode and ends the process, or sets up the tray
// (icon, poller) and lets the event loop run. One tray runs per desktop user:
// a second start without a mode ends at once, as a second window of a mode
// does (platform/single_instance.h), so a menu entry clicked while the tray
// runs adds no icon and no poller. MyApp owns the process's
// TrayApplication (gui/tray_application.h). Everything here lives on the GUI
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/intl.h>

#include "gui/tray_application.h"
#include "platform/clock.h"

namespace platform
{
	class SingleInstance;
}

// What the first command-line argument asks for.
enum class StartMode
{
	Tray,          // no argument or an empty one
	Settings,      // "settings"
	Paths,         // "paths"
	Logs,          // "logs"
	NewServer,     // "newserver" with an identity
	SetupWizard,   // "setupWizard"
	SetupDefault,  // "setupDefault"
	Refuse         // any other word, or "newserver" alone: OnInit returns false
};
// args: the arguments behind the program name. Words compare exactly.
StartMode ChooseStartMode(const std::vector<std::string>& args);
// The modes that open a window and send changes with the configuration password.
bool IsWindowMode(StartMode mode);

// The catalogue code and locale language for a system language (wxLanguage).
struct LanguageChoice
{
	const char* code;  // "en" for languages the table does not name
	int language;      // wxLANGUAGE_ENGLISH for those
};
LanguageChoice ChooseLanguage(int systemLanguage);

// Start-up's language step: the locale initialised with the system language's
// row of ChooseLanguage, and the catalogue "wendro" from programDir + "lang" +
// "/<lang>/LC_MESSAGES/wendro.mo". Returns the row's catalogue code (the
// tray's languageCode). Writes "Selected language is wrong!" when the locale
// is not usable. Under the C and POSIX locales (gui/core/system_locale.h):
// English ("en"), nothing set up.
std::string SetUpTranslations(wxLocale& locale);

class MyApp : public wxApp
{
public:
	MyApp();
	~MyApp() override;
	// Runs an argument mode (the process ends inside, exit code -1) or sets up
	// the tray and returns true; false for an unknown mode. While another tray
	// of the desktop user runs, writes "The tray program is running already."
	// and ends as the modes do.
	bool OnInit() override;
	// Ends the process with exit code 0 (after Exit from the menu).
	int OnExit() override;

private:
	wxLocale locale_;
	// The one clock of the process (platform::SystemClock): every backend
	// exchange, of the tray and of the modes, waits on it.
	platform::Clock& clock_;
	TrayApplication tray_;  // the process's one; the icon and poller keep references
	std::unique_ptr<platform::SingleInstance> trayInstance_;  // held while the tray runs
};

// The hidden top window of the tray program: never shown, never closed, so
// closing any other window never ends the event loop.
class TheFrame : public wxFrame
{
public:
	TheFrame();
};
