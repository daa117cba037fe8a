// Entry of WendroClientGUI: the toolkit's entry for MyApp (gui/app.h).
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <vector>

#include "gui/app.h"
#include "gui/wx_text.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
	// No assertion boxes; MyApp::OnInit lowers the log level further.
	wxDisableAsserts();
	wxLog::SetLogLevel(wxLOG_Info);
	// The arguments are read as UTF-8 here: handed over as bytes, the toolkit
	// would convert them by the locale, which under C mangles or drops them.
	std::vector<wxString> texts;
	for (int i = 0; i < argc; ++i)
		texts.push_back(ArgumentText(argv[i]));
	std::vector<wxChar*> wideArgv;
	for (wxString& text : texts)
		wideArgv.push_back(const_cast<wxChar*>(text.wc_str()));
	wideArgv.push_back(nullptr);
	return wxEntry(argc, wideArgv.data());
}
