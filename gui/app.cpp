#include "gui/app.h"

#include <cstdlib>

#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "common/string_util.h"
#include "gui/backend_client.h"
#include "gui/my_timer.h"
#include "gui/program_dir.h"
#include "gui/core/system_locale.h"
#include "gui/core/tray_helpers.h"
#include "gui/tray_icon.h"
#include "gui/tray_state.h"
#include "gui/window_launcher.h"
#include "gui/wx_text.h"
#include "platform/process_paths.h"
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

LanguageChoice ChooseLanguage(int systemLanguage)
{
	switch (systemLanguage)
	{
	// The toolkit's CHINESE_SIMPLIFIED is CHINESE_CHINA and CHINESE_TRADITIONAL
	// is CHINESE_TAIWAN; the "explicit" script forms are newer spellings.
	case wxLANGUAGE_CHINESE:
	case wxLANGUAGE_CHINESE_SIMPLIFIED:
	case wxLANGUAGE_CHINESE_SIMPLIFIED_EXPLICIT:
	case wxLANGUAGE_CHINESE_SIMPLIFIED_HONGKONG:
	case wxLANGUAGE_CHINESE_SIMPLIFIED_MACAO:
	case wxLANGUAGE_CHINESE_HONGKONG:
	case wxLANGUAGE_CHINESE_MACAU:
	case wxLANGUAGE_CHINESE_SINGAPORE:
		return {"zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED};
	case wxLANGUAGE_CHINESE_TRADITIONAL:
	case wxLANGUAGE_CHINESE_TRADITIONAL_EXPLICIT:
		return {"zh_TW", wxLANGUAGE_CHINESE_TRADITIONAL};
	// Newer toolkits tell a language ("de") from its home country form
	// ("de_DE", what a system set to German reports); both take the row.
	case wxLANGUAGE_CZECH:
	case wxLANGUAGE_CZECH_CZECHIA:
		return {"cz", wxLANGUAGE_CZECH};  // not the standard "cs"
	case wxLANGUAGE_DANISH:
	case wxLANGUAGE_DANISH_DENMARK:
		return {"da", wxLANGUAGE_DANISH};
	case wxLANGUAGE_DUTCH:
	case wxLANGUAGE_DUTCH_NETHERLANDS:
	case wxLANGUAGE_DUTCH_BELGIAN:
		return {"nl", wxLANGUAGE_DUTCH};
	case wxLANGUAGE_FARSI:
	case wxLANGUAGE_PERSIAN_IRAN:
		return {"fa", wxLANGUAGE_FARSI};
	case wxLANGUAGE_FRENCH:
	case wxLANGUAGE_FRENCH_FRANCE:
	case wxLANGUAGE_FRENCH_BELGIAN:
	case wxLANGUAGE_FRENCH_CANADIAN:
	case wxLANGUAGE_FRENCH_LUXEMBOURG:
	case wxLANGUAGE_FRENCH_MONACO:
	case wxLANGUAGE_FRENCH_SWISS:
		return {"fr", wxLANGUAGE_FRENCH};
	case wxLANGUAGE_GERMAN:
	case wxLANGUAGE_GERMAN_GERMANY:
	case wxLANGUAGE_GERMAN_AUSTRIAN:
	case wxLANGUAGE_GERMAN_BELGIUM:
	case wxLANGUAGE_GERMAN_LIECHTENSTEIN:
	case wxLANGUAGE_GERMAN_LUXEMBOURG:
	case wxLANGUAGE_GERMAN_SWISS:
		return {"de", wxLANGUAGE_GERMAN};
	case wxLANGUAGE_ITALIAN:
	case wxLANGUAGE_ITALIAN_ITALY:
	case wxLANGUAGE_ITALIAN_SWISS:
		return {"it", wxLANGUAGE_ITALIAN};
	case wxLANGUAGE_POLISH:
	case wxLANGUAGE_POLISH_POLAND:
		return {"pl", wxLANGUAGE_POLISH};
	case wxLANGUAGE_PORTUGUESE_BRAZILIAN:
		return {"pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN};
	case wxLANGUAGE_RUSSIAN:
	case wxLANGUAGE_RUSSIAN_RUSSIA:
	case wxLANGUAGE_RUSSIAN_UKRAINE:
		return {"ru", wxLANGUAGE_RUSSIAN};
	case wxLANGUAGE_SLOVAK:
	case wxLANGUAGE_SLOVAK_SLOVAKIA:
		return {"sk", wxLANGUAGE_SLOVAK};
	case wxLANGUAGE_SPANISH:
	case wxLANGUAGE_SPANISH_SPAIN:
	case wxLANGUAGE_SPANISH_ARGENTINA:
	case wxLANGUAGE_SPANISH_BOLIVIA:
	case wxLANGUAGE_SPANISH_CHILE:
	case wxLANGUAGE_SPANISH_COLOMBIA:
	case wxLANGUAGE_SPANISH_COSTA_RICA:
	case wxLANGUAGE_SPANISH_DOMINICAN_REPUBLIC:
	case wxLANGUAGE_SPANISH_ECUADOR:
	case wxLANGUAGE_SPANISH_EL_SALVADOR:
	case wxLANGUAGE_SPANISH_GUATEMALA:
	case wxLANGUAGE_SPANISH_HONDURAS:
	case wxLANGUAGE_SPANISH_MEXICAN:  // SPANISH_MODERN is SPANISH
	case wxLANGUAGE_SPANISH_NICARAGUA:
	case wxLANGUAGE_SPANISH_PANAMA:
	case wxLANGUAGE_SPANISH_PARAGUAY:
	case wxLANGUAGE_SPANISH_PERU:
	case wxLANGUAGE_SPANISH_PUERTO_RICO:
	case wxLANGUAGE_SPANISH_URUGUAY:
	case wxLANGUAGE_SPANISH_US:
	case wxLANGUAGE_SPANISH_VENEZUELA:
		return {"es", wxLANGUAGE_SPANISH};
	case wxLANGUAGE_UKRAINIAN:
	case wxLANGUAGE_UKRAINIAN_UKRAINE:
		return {"uk", wxLANGUAGE_UKRAINIAN};
	default:
		return {"en", wxLANGUAGE_ENGLISH};
	}
}

TheFrame::TheFrame()
	: wxFrame(nullptr, wxID_ANY, "WendroGUI", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame")
{
}

MyApp::MyApp() = default;
MyApp::~MyApp() = default;

namespace
{
	std::vector<std::string> ArgumentsOf(const wxCmdLineArgsArray& argv, int argc)
	{
		std::vector<std::string> args;
		for (int i = 1; i < argc; ++i)
			args.push_back(WideToUtf8(FromWxString(argv[i])));
		return args;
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

	switch (ChooseStartMode(ArgumentsOf(argv, argc)))
	{
	case StartMode::Tray:
		StartTray(tray_);
		return true;
	case StartMode::Settings:
		RunSettingsWindow();
		break;
	case StartMode::Paths:
		RunConfigPathWindow();
		break;
	case StartMode::Logs:
		RunLogsWindow();
		break;
	case StartMode::SetupWizard:
		RunSetupWizard();
		break;
	case StartMode::SetupDefault:
		RunApplyDefaultSetup();
		break;
	case StartMode::NewServer:
	{
		// The identity in the system's multibyte code page, as typed.
		const wxString word = argv[2];
		const wxCharBuffer ident = word.mb_str(*wxConvCurrent);
		AddNewServer(std::string(ident.data(), ident.length()));
		break;
	}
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
