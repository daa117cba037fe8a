// The tray program's application object, its hidden frame and the values the
// whole process shares. MyApp::OnInit either runs one argument mode and ends
// the process, or sets up the tray (icon, poller) and lets the event loop run.
// Everything here lives on the GUI thread; the values are plain globals read
// and written there only.
#pragma once

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/intl.h>

class TrayIcon;
class MyTimer;

// Process-wide values (start values before MyApp::OnInit). programDir and its
// UTF-8 copy are in gui/program_dir.h.
extern std::string languageCode;      // "en"; catalogue code chosen at start
extern int trayState;                 // 0; TrayState shown by the icon
extern std::u16string tooltipText;    // ""; tooltip last set by the poller
extern std::u16string serverUrl;      // ""; backup server's web interface
extern bool paused;                   // false; backups are paused
extern bool backupRunning;            // false; a backup job runs
extern bool intervalFetched;          // false; incremental interval fetched once
extern bool timerBusy;                // false; a poll is running
extern int passedTime;                // 0; seconds of earlier runs, 0 = not loaded
extern int lastBackupCounter;         // -300000; counter at the last completed backup
extern int incrInterval;              // 7800; incremental interval in seconds
extern TrayIcon* trayIcon;            // null; made by the tray path, never deleted
extern MyTimer* poller;               // null; made by the tray path, never deleted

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

// The catalogue code and locale language for a system language (wxLanguage).
struct LanguageChoice
{
	const char* code;  // "en" for languages the table does not name
	int language;      // wxLANGUAGE_ENGLISH for those
};
LanguageChoice ChooseLanguage(int systemLanguage);

// Start-up's language step: languageCode from the system language, the
// locale initialised with its language, and the catalogue "wendro" from
// programDir + "lang" + "/<lang>/LC_MESSAGES/wendro.mo".
// Writes "Selected language is wrong!" when the locale is not usable. Under
// the C and POSIX locales (gui/core/system_locale.h): English, nothing set up.
void SetUpTranslations(wxLocale& locale);

class MyApp : public wxApp
{
public:
	MyApp();
	~MyApp() override;
	// Runs an argument mode (the process ends inside, exit code -1) or sets up
	// the tray and returns true; false for an unknown mode.
	bool OnInit() override;
	// Ends the process with exit code 0 (after Exit from the menu).
	int OnExit() override;

private:
	wxLocale locale_;
};

// The hidden top window of the tray program: never shown, never closed, so
// closing any other window never ends the event loop.
class TheFrame : public wxFrame
{
public:
	TheFrame();
};
