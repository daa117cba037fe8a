#include "gui/app.h"

#include <cstdlib>

#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "common/string_util.h"
#include "gui/backend_client.h"
#include "gui/my_timer.h"
#include "gui/program_start.h"
#include "gui/program_dir.h"
#include "gui/core/system_locale.h"
#include "gui/core/tray_helpers.h"
#include "gui/tray_icon.h"
#include "gui/tray_state.h"
#include "gui/window_launcher.h"
#include "gui/wx_text.h"
#include "platform/process_info.h"
#include "platform/process_paths.h"
#include "platform/single_instance.h"
#include "platform/standard_output.h"

StartMode ChooseStartMode(const std::vector<std::string>& args)
{
	if (args.empty() || args[0].empty())
		return StartMode::Tray;
	const std::string& word = args[0];
	if (word == "settings")
		return StartMode::Settings;
	if (word == "paths")
		return StartMode::Paths;
	if (word == "logs")
		return StartMode::Logs;
	if (word == "newserver")
		return args.size() > 1 ? StartMode::NewServer : StartMode::Refuse;
	if (word == "setupWizard")
		return StartMode::SetupWizard;
	if (word == "setupDefault")
		return StartMode::SetupDefault;
	return StartMode::Refuse;
}

bool IsWindowMode(StartMode mode)
{
	return mode == StartMode::Settings || mode == StartMode::Paths || mode == StartMode::Logs ||
		mode == StartMode::SetupWizard;
}

namespace
{
	// One row per catalogue: the system languages that take it, the code and
	// the language the locale is initialised with. Newer toolkits tell a
	// language ("de") from its home country form ("de_DE", what a system set
	// to German reports); both are listed. The toolkit's CHINESE_SIMPLIFIED is
	// CHINESE_CHINA and CHINESE_TRADITIONAL is CHINESE_TAIWAN; the "explicit"
	// script forms are newer spellings; SPANISH_MODERN is SPANISH.
	struct LanguageRow
	{
		std::vector<int> systemLanguages;
		const char* code;
		int language;
	};
	const LanguageRow kLanguageRows[] = {
		{{wxLANGUAGE_CHINESE, wxLANGUAGE_CHINESE_SIMPLIFIED, wxLANGUAGE_CHINESE_SIMPLIFIED_EXPLICIT,
			 wxLANGUAGE_CHINESE_SIMPLIFIED_HONGKONG, wxLANGUAGE_CHINESE_SIMPLIFIED_MACAO, wxLANGUAGE_CHINESE_HONGKONG,
			 wxLANGUAGE_CHINESE_MACAU, wxLANGUAGE_CHINESE_SINGAPORE},
			"zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED},
		{{wxLANGUAGE_CHINESE_TRADITIONAL, wxLANGUAGE_CHINESE_TRADITIONAL_EXPLICIT}, "zh_TW", wxLANGUAGE_CHINESE_TRADITIONAL},
		{{wxLANGUAGE_CZECH, wxLANGUAGE_CZECH_CZECHIA}, "cz", wxLANGUAGE_CZECH},  // not the standard "cs"
		{{wxLANGUAGE_DANISH, wxLANGUAGE_DANISH_DENMARK}, "da", wxLANGUAGE_DANISH},
		{{wxLANGUAGE_DUTCH, wxLANGUAGE_DUTCH_NETHERLANDS, wxLANGUAGE_DUTCH_BELGIAN}, "nl", wxLANGUAGE_DUTCH},
		{{wxLANGUAGE_FARSI, wxLANGUAGE_PERSIAN_IRAN}, "fa", wxLANGUAGE_FARSI},
		{{wxLANGUAGE_FRENCH, wxLANGUAGE_FRENCH_FRANCE, wxLANGUAGE_FRENCH_BELGIAN, wxLANGUAGE_FRENCH_CANADIAN,
			 wxLANGUAGE_FRENCH_LUXEMBOURG, wxLANGUAGE_FRENCH_MONACO, wxLANGUAGE_FRENCH_SWISS},
			"fr", wxLANGUAGE_FRENCH},
		{{wxLANGUAGE_GERMAN, wxLANGUAGE_GERMAN_GERMANY, wxLANGUAGE_GERMAN_AUSTRIAN, wxLANGUAGE_GERMAN_BELGIUM,
			 wxLANGUAGE_GERMAN_LIECHTENSTEIN, wxLANGUAGE_GERMAN_LUXEMBOURG, wxLANGUAGE_GERMAN_SWISS},
			"de", wxLANGUAGE_GERMAN},
		{{wxLANGUAGE_ITALIAN, wxLANGUAGE_ITALIAN_ITALY, wxLANGUAGE_ITALIAN_SWISS}, "it", wxLANGUAGE_ITALIAN},
		{{wxLANGUAGE_POLISH, wxLANGUAGE_POLISH_POLAND}, "pl", wxLANGUAGE_POLISH},
		{{wxLANGUAGE_PORTUGUESE_BRAZILIAN}, "pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
		{{wxLANGUAGE_RUSSIAN, wxLANGUAGE_RUSSIAN_RUSSIA, wxLANGUAGE_RUSSIAN_UKRAINE}, "ru", wxLANGUAGE_RUSSIAN},
		{{wxLANGUAGE_SLOVAK, wxLANGUAGE_SLOVAK_SLOVAKIA}, "sk", wxLANGUAGE_SLOVAK},
		{{wxLANGUAGE_SPANISH, wxLANGUAGE_SPANISH_SPAIN, wxLANGUAGE_SPANISH_ARGENTINA, wxLANGUAGE_SPANISH_BOLIVIA,
			 wxLANGUAGE_SPANISH_CHILE, wxLANGUAGE_SPANISH_COLOMBIA, wxLANGUAGE_SPANISH_COSTA_RICA,
			 wxLANGUAGE_SPANISH_DOMINICAN_REPUBLIC, wxLANGUAGE_SPANISH_ECUADOR, wxLANGUAGE_SPANISH_EL_SALVADOR,
			 wxLANGUAGE_SPANISH_GUATEMALA, wxLANGUAGE_SPANISH_HONDURAS, wxLANGUAGE_SPANISH_MEXICAN,
			 wxLANGUAGE_SPANISH_NICARAGUA, wxLANGUAGE_SPANISH_PANAMA, wxLANGUAGE_SPANISH_PARAGUAY,
			 wxLANGUAGE_SPANISH_PERU, wxLANGUAGE_SPANISH_PUERTO_RICO, wxLANGUAGE_SPANISH_URUGUAY,
			 wxLANGUAGE_SPANISH_US, wxLANGUAGE_SPANISH_VENEZUELA},
			"es", wxLANGUAGE_SPANISH},
		{{wxLANGUAGE_UKRAINIAN, wxLANGUAGE_UKRAINIAN_UKRAINE}, "uk", wxLANGUAGE_UKRAINIAN},
	};
}

LanguageChoice ChooseLanguage(int systemLanguage)
{
	for (const LanguageRow& row : kLanguageRows)
		for (const int language : row.systemLanguages)
			if (language == systemLanguage)
				return {row.code, row.language};
	return {"en", wxLANGUAGE_ENGLISH};
}

TheFrame::TheFrame()
	: wxFrame(nullptr, wxID_ANY, "WendroGUI", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame")
{
}

MyApp::MyApp() : clock_(platform::SystemClock()), tray_(clock_) {}
MyApp::~MyApp() = default;

namespace
{
	// The arguments behind the program name, each byte for byte as given.
	std::vector<std::string> ArgumentsOf(const wxCmdLineArgsArray& argv, int argc)
	{
		std::vector<std::string> args;
		for (int i = 1; i < argc; ++i)
			args.push_back(ArgumentBytes(argv[i]));
		return args;
	}

	// The lock of the desktop user's one tray, beside those of the windows.
	std::unique_ptr<platform::SingleInstance> HoldTrayInstance()
	{
		auto instance = std::make_unique<platform::SingleInstance>(platform::RuntimeDirectory(),
			"wendro-" + std::to_string(platform::DesktopUserId()) + "-tray");
		if (!instance->Acquire())
			return nullptr;
		return instance;
	}

	void StartTray(TrayApplication& tray)
	{
		wxTheApp->SetTopWindow(new TheFrame());
		tray.trayIcon = new TrayIcon(tray);
		if (!tray.trayIcon->SetIcon(LoadIconFile(u"backup-ok"), "Wendro Client"))
			platform::WriteStandardOutput("Setting icon failed.\n");
		tray.poller = new MyTimer(tray);
		tray.poller->Notify();
		tray.poller->Start(kPeriodIdleMs);
	}
}

std::string SetUpTranslations(wxLocale& locale)
{
	// The C and POSIX locales are English, the program's own texts: there is
	// no locale to set up (the toolkit would look for en_US, which the
	// machine need not have).
	if (IsPlainLocale(MessagesLocaleName()))
	{
		return "en";
	}
	const LanguageChoice choice = ChooseLanguage(wxLocale::GetSystemLanguage());
	wxFileTranslationsLoader::AddCatalogLookupPathPrefix(ToWxString(programDir + u"lang"));
	// This toolkit makes the locale's translations only in Init, and a
	// catalogue added before would be dropped: add it right after. The
	// toolkit's own catalogue translates its stock buttons (the wizard's).
	locale.Init(choice.language, wxLOCALE_LOAD_DEFAULT);
	locale.AddCatalog("wendro");
	if (!locale.IsOk())
		platform::WriteStandardOutput("Selected language is wrong!\n");
	return choice.code;
}

bool MyApp::OnInit()
{
	// The toolkit reports none of its own errors (a missing icon, a catalogue).
	wxLog::SetLogLevel(wxLOG_FatalError);
	SetProgramPath(platform::ModulePath());

	tray_.languageCode = SetUpTranslations(locale_);

	wxImage::AddHandler(new wxPNGHandler);
	wxImage::AddHandler(new wxICOHandler);

	const std::vector<std::string> args = ArgumentsOf(argv, argc);
	const StartMode mode = ChooseStartMode(args);
	// pkexec starts its program in the administrator's home: an elevated mode
	// works in the program directory instead, where the installed entries
	// start the modes, so the setup's record written now is the one the next
	// run reads.
	if (mode != StartMode::Tray && platform::StartedThroughElevation())
		platform::SetCurrentDirectory(programDirUtf8);
	if (IsWindowMode(mode) && RunModeElevatedWithoutPassword(args[0]))
	{
		wxExit();
		return false;
	}
	switch (mode)
	{
	case StartMode::Tray:
		trayInstance_ = HoldTrayInstance();
		if (!trayInstance_)
		{
			platform::WriteStandardOutput("The tray program is running already.\n");
			break;
		}
		StartTray(tray_);
		return true;
	case StartMode::Settings:
		RunSettingsWindow(clock_);
		break;
	case StartMode::Paths:
		RunConfigPathWindow(clock_);
		break;
	case StartMode::Logs:
		RunLogsWindow(clock_);
		break;
	case StartMode::SetupWizard:
		RunSetupWizard(clock_);
		break;
	case StartMode::SetupDefault:
		RunApplyDefaultSetup(clock_);
		break;
	case StartMode::NewServer:
		// The identity goes as given, whatever the locale: a server the
		// backend knows by these bytes.
		AddNewServer(args[1], clock_);
		break;
	case StartMode::Refuse:
		return false;
	}
	// No event loop runs yet: the toolkit ends the process at once (exit code -1).
	wxExit();
	return false;
}

int MyApp::OnExit()
{
	std::exit(0);
}
